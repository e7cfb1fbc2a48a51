#pragma once

// Which account owns a TCP socket of this machine, asked of the system for that one socket.
// - Linux: the kernel's socket diagnostics, in this process's network namespace: the cost is the
//   same whatever the machine holds, and the answer comes while the question is sent; the forms
//   here still wait for it at most kSocketOwnerAnswerLimit, and an answer past its bound is an
//   error, never a partial one. The uid is the one this process's user namespace sees: an account
//   it does not map is the overflow uid (65534), never this process's own.
// - Windows: the system's TCP listing with each socket's owning process (GetExtendedTcpTable, a
//   copy made at once, bounded in size), and that process's token user as the account; a
//   process this account may not ask (another account's service) is an error, which the callers
//   refuse. No listing is begun past kSocketOwnerAnswerLimit: the asks about a half-open request
//   end by it as Linux's do, with the same error.
// On both, the asks and the pauses between them are one loop (socket_owner.cpp), over one ask of
// the body's.
// A coroutine on an event loop asks through socket_owner_async.h instead, which waits on the
// loop.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/account.h"
#include "core/files/socket_handle.h"
#include "core/result/result.h"

namespace korvel::platform::local_boundary {

inline constexpr std::chrono::milliseconds kSocketOwnerAnswerLimit{2000};

// A TCP address and port. An IPv4 address is kept in its IPv4-mapped IPv6 form, so that the two
// ends of a connection between an IPv4 socket and a dual-stack one are matched either way.
struct TcpEndpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;

  bool operator==(const TcpEndpoint&) const = default;
};

// The endpoint of a numeric IPv4 or IPv6 address ("127.0.0.1", "::1") and a port, read by the one
// rule of core/numeric_address.h on every system; none for any other text. Nothing is looked up.
std::optional<TcpEndpoint> numeric_tcp_endpoint(std::string_view address, std::uint16_t port);

struct SocketOwnerError {
  enum class Kind {
    not_found,   // no socket of this machine has that address
    unreadable,  // the kernel's answer could not be read whole, or in time
  };
  Kind kind = Kind::not_found;
  std::string message;
};

// (a) The connect side, before anything is sent: the distinct accounts of the listening sockets
// that a connection to a loopback address (127.0.0.0/8 or ::1) on `port` may reach, bound to a
// loopback address or to any address, IPv4 and IPv6. Empty when nothing listens there.
Result<std::vector<files::AccountId>, SocketOwnerError> loopback_listener_owners(
    std::uint16_t port);

// (b) The account at the other end of a TCP connection on this machine: the owner of the socket
// whose local endpoint is `remote` and whose remote endpoint is `local`, `local` and `remote`
// being this side's getsockname() and getpeername(). For a listener's accepted socket that is
// the connecting program's socket; for a connected client's socket it is the socket the
// listener accepted, which carries the listener's uid (also while it waits in the accept
// queue). not_found when the peer is not on this machine, is gone (a socket in TIME_WAIT has no
// owner), or is still a half-open request after a short wait: the caller refuses it.
Result<files::AccountId, SocketOwnerError> peer_socket_owner(const TcpEndpoint& local,
                                                             const TcpEndpoint& remote);
// The same for a connected or accepted TCP socket.
Result<files::AccountId, SocketOwnerError> peer_socket_owner(files::NativeSocket connected_socket);

// This side's and the other side's endpoints of a connected TCP socket.
struct ConnectionEnds {
  TcpEndpoint local;
  TcpEndpoint remote;
};
Result<ConnectionEnds, SocketOwnerError> connection_ends(files::NativeSocket connected_socket);

// "uid 65534 (nobody)", or "uid 4242" when /etc/passwd names no account for it. The local
// account file is read directly (bounded), never through a name service that could wait. On
// Windows "SID S-1-5-21-...-1001 (MACHINE\name)", the name as this machine alone knows it
// (never asked of a domain controller), or the SID alone.
std::string account_text(files::AccountId account);

// "port {port} on this machine is held by {account_text}, another account than this one": the
// words for a port another account holds, wherever it is met (a dial refused, a node that cannot
// listen there).
std::string port_held_by_another_account(std::uint16_t port, files::AccountId owner);

// Who holds a loopback port, by the dial's rule (socket_rule.h): nothing listens there (or the
// kernel's answer could not be read), a listener of this account or root's does, or only another
// account's. The words, for a program that could not listen there: those above for another
// account's, "port {port} on this machine is taken by another program" for this account's.
struct LoopbackPortHolder {
  enum class Kind { none, ours, another_account };
  Kind kind = Kind::none;
  std::string words;
};
LoopbackPortHolder loopback_port_holder(std::uint16_t port);

}  // namespace korvel::platform::local_boundary
