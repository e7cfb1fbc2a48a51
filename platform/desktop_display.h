#pragma once

// The desktop display a window of this program opens on, asked before the toolkit and the web
// engine start, and the displays another process of this account was started on. A display is
// reached by a connection, never by a file's presence, and used only when its server runs as this
// account or as root (the peer's credentials of its Unix socket, the listener's account of its
// loopback port, the accepting socket's account of a TCP connection to one of this machine's own
// addresses, however written), as the buses are. What a name means, and the
// identity every spelling of one display shares, is display_names.h's.
// - Linux: Wayland (WAYLAND_DISPLAY) where its compositor answers, else X11 (DISPLAY). A local X
//   display is reached through its socket file, which is what the web engine's sandboxed
//   processes are given; when its abstract socket answers too, both must be one server's.
// - Windows: the desktop is the session's own; no display is named, and a window's start asks
//   none of this.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::platform {

enum class DisplayKind { x11, wayland };

// The display names of an environment: WAYLAND_DISPLAY, DISPLAY (each when not empty) and the
// account's runtime folder (as platform/user_folders.h names it), where a Wayland name that is
// not a whole path lies.
struct DisplayNames {
  std::optional<std::string> wayland;
  std::optional<std::string> x;
  std::optional<std::filesystem::path> runtime_folder;
};

// This process's.
DisplayNames display_names_now();

// The server that answered at a display's socket, as the kernel told of the connection: its
// process, and when that process started (a process that takes the number later has a later
// one). A server that ended leaves its display's name to whichever server takes it next.
struct DisplayServer {
  std::int64_t process = 0;
  std::optional<std::uint64_t> started;
  bool operator==(const DisplayServer&) const = default;
};

struct ReachedDisplay {
  DisplayKind kind = DisplayKind::x11;
  // As the environment named it; an X display's with its number and screen as X reads them
  // (display_names.h's as_read), which the toolkit and the engine are handed.
  std::string name;
  std::string identity;  // display_names.h's
  // The server reached at its socket; none where the connection tells no process (over TCP, a
  // server of another process namespace) and for a display that was named, not reached.
  std::optional<DisplayServer> server = std::nullopt;
};

// The display a window is to open on: the Wayland display when one is named and answers, else
// the X display; refused in words (naming the display and why) when neither answers, when the
// answer is another account's, or when the web engine's processes could not reach it.
Result<ReachedDisplay> reach_window_display(const DisplayNames& names);

// The displays reach_window_display asks, in its order, as `names` name them, asked of nothing
// (the Wayland display's first, then the X display's): what an end held while they are asked is
// held by.
std::vector<ReachedDisplay> named_window_displays(const DisplayNames& names);

// The identity of the display `names` name, asked of nothing: the Wayland display's when one is
// named, else the X display's (one named by a numeric address of this machine's own is this
// machine's); none when neither is, or the name is of no known form.
std::optional<std::string> named_display_identity(const DisplayNames& names);

// The environment a process of this account was started with (at most 1 MiB of it), as a lookup
// of its variables by name. None when the process is not this account's, or its environment
// cannot be read (a Windows body reads none).
using ProcessEnvironment = std::function<std::optional<std::string>(std::string_view)>;
std::optional<ProcessEnvironment> environment_of_process(std::int64_t process);

// The identities of the displays a process of this account was started on (the names of its
// environment as it started, at most 1 MiB of it): its X display's and its Wayland display's,
// those named. None when the process is not this account's, or its environment cannot be read.
std::optional<std::vector<std::string>> display_identities_of_process(std::int64_t process);

// Whether `display` answers its protocol's first request on a connection of its own within
// `limit`, asked now (at an end held by a display that may have stopped answering). A display
// whose server was reached answers only from that server: another server that has taken its name
// since (started on the number of one that ended) is not the display reached, and does not
// answer for it. A display of another host, or of a name of no known form, is not asked, and
// answers.
bool display_answers_within(const ReachedDisplay& display, std::chrono::milliseconds limit);

// Whether the web engine of a window can keep its sockets and sandbox folders in the runtime
// folder `folder`: a folder (not a link) of this account's that no other account may enter. The
// error is the words a start handing over there says.
Status<> check_window_runtime_folder(const std::filesystem::path& folder);

// The toolkit's own connection `connection` to the X display `name`, once it is open, for a name
// the program's check could not tell to be this machine's (a host's name, which only the toolkit
// resolves): one that leads to this machine is held to the rule a display of this machine's is
// (its server this account's or root's, else refused in those words), and is refused in words
// even then, as a name a later start on that display would not find this window by. Unit for
// another host's display and for every name the program's check read itself.
Status<> check_toolkit_x_connection(int connection, const std::string& name);

}  // namespace korvel::platform
