#pragma once

// What a desktop display's name says, before anything is asked of it: an X display's name
// ("[protocol/][host]:number[.screen]") or a Wayland display's socket, and the one identity every
// spelling of one display has. ":0", ":0.0", "unix:0", "localhost:0" and "127.0.0.1:0" are one
// display (the server of number 0 on this machine, reached through its sockets or through its
// loopback port 6000), and a Wayland name is its socket's whole path, links followed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

struct XDisplayName {
  enum class Reach {
    local,     // no host, or "unix": the server's sockets on this machine
    loopback,  // "localhost", 127.0.0.0/8 or ::1: the server's TCP port on this machine
    remote,    // another host, reached over TCP
  };
  Reach reach = Reach::local;
  std::string host;  // as written, lower case; empty for a local name
  std::string number;
  // The name with its number and screen as X reads them (":01372.0" is ":1372.0", ":+5" is
  // ":5"), the rest as written: what the toolkit and the engine are handed, so that each of the
  // engine's processes finds the display the program checked (the engine's sandbox opens the
  // socket file of the number as it is written).
  std::string as_read;
};

// None for a name that is not of that form (a path before the colon names a socket of its own, a
// DECnet name, a number that is no number). The number and the screen are read as X reads them,
// in decimal with a leading "+" and leading zeros dropped (":061" and ":+61" are display 61); a
// number with a space or a "-" before it, which X reads otherwise again, is of no known form. A
// host that is `own_host`, this machine's own name (or its first label), is this machine's
// loopback: the same server as the local name, told without asking any resolver.
std::optional<XDisplayName> parse_x_display(std::string_view name, std::string_view own_host = {});

// The socket file of local display `number` ("/tmp/.X11-unix/X{number}"); its abstract socket has
// the same name in the abstract space.
std::filesystem::path x_display_socket_file(std::string_view number);

// The identity of an X display: ":N" for one of this machine (a local or a loopback name), "host:N"
// for another host's; the screen is dropped.
std::string x_display_identity(const XDisplayName& name);

// The socket a Wayland name leads to: the name itself when it is a whole path, else the name in
// `runtime_folder`; none for an empty name, or a relative one with no runtime folder.
std::optional<std::filesystem::path> wayland_socket_path(
    std::string_view name, const std::optional<std::filesystem::path>& runtime_folder);

// The identity of a Wayland display whose socket is `resolved` (links already followed).
std::string wayland_display_identity(const std::filesystem::path& resolved);

// An identity as a key that fits a file's name (desktop_session_key_from's characters, at most 48
// of them), one to one with the identity: a display name's characters as they are and every
// other byte escaped ("/" is "_2f", "_" is "_5f"); a key past 48 is its head and a hash of the
// whole identity, so that two long identities that share their head are two keys.
std::string display_key(std::string_view identity);

}  // namespace korvel::platform
