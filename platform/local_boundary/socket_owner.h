#pragma once

// Which account owns a TCP socket of this machine, read from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6 of this process's network namespace). Reading the tables
// never waits: each is read to its end or to a bound, and a table past the bound is an error,
// never a partial answer. The uid is the one this process's user namespace sees: an account it
// does not map is the overflow uid (65534), never this process's own.

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::platform::local_boundary {

// A TCP address and port. An IPv4 address is kept in its IPv4-mapped IPv6 form, so that the two
// ends of a connection between an IPv4 socket and a dual-stack one are matched either way.
struct TcpEndpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;

  bool operator==(const TcpEndpoint&) const = default;
};

// The endpoint of an AF_INET or AF_INET6 socket address; none for another family or size.
std::optional<TcpEndpoint> tcp_endpoint(const sockaddr* address, socklen_t size);

// One socket of a table.
struct TcpSocketEntry {
  TcpEndpoint local;
  TcpEndpoint remote;
  std::uint8_t state = 0;  // the kernel's TCP state; 0x0A is a listening socket
  std::uint32_t uid = 0;
};

inline constexpr std::uint8_t kTcpListen = 0x0A;

// One line of /proc/net/tcp or /proc/net/tcp6; none for the heading or a line of another form.
std::optional<TcpSocketEntry> parse_tcp_table_line(std::string_view line);

struct SocketOwnerError {
  enum class Kind {
    not_found,   // no socket of the tables has that address
    unreadable,  // a table could not be read whole
  };
  Kind kind = Kind::not_found;
  std::string message;
};

// (a) The connect side, before anything is sent: the distinct uids of the listening sockets that
// a connection to a loopback address (127.0.0.0/8 or ::1) on `port` may reach, bound to a
// loopback address or to any address, IPv4 and IPv6. Empty when nothing listens there.
Result<std::vector<std::uint32_t>, SocketOwnerError> loopback_listener_owners(std::uint16_t port);

// (b) The account at the other end of a TCP connection on this machine: the uid of the socket
// whose local endpoint is `remote` and whose remote endpoint is `local`, `local` and `remote`
// being this side's getsockname() and getpeername(). For a listener's accepted socket that is
// the connecting program's socket; for a connected client's socket it is the socket the
// listener accepted, which carries the listener's uid (also while it waits in the accept
// queue). not_found when the peer is not on this machine (or is gone): the caller refuses it.
Result<std::uint32_t, SocketOwnerError> peer_socket_owner(const TcpEndpoint& local,
                                                          const TcpEndpoint& remote);
// The same for a connected or accepted TCP socket.
Result<std::uint32_t, SocketOwnerError> peer_socket_owner(int connected_socket);

// The same lookups over entries already read, for tests and for callers that read once.
std::vector<std::uint32_t> loopback_listener_owners_in(const std::vector<TcpSocketEntry>& table,
                                                       std::uint16_t port);
std::optional<std::uint32_t> peer_socket_owner_in(const std::vector<TcpSocketEntry>& table,
                                                  const TcpEndpoint& local,
                                                  const TcpEndpoint& remote);

// "uid 65534 (nobody)", or "uid 4242" when /etc/passwd names no account for it. The local
// account file is read directly (bounded), never through a name service that could wait.
std::string account_text(std::uint32_t uid);

}  // namespace korvel::platform::local_boundary
