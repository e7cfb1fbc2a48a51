#pragma once

// One question to the kernel's socket diagnostics (netlink sock_diag, in this process's network
// namespace) about TCP sockets: the one socket with two given ends, or the listening sockets on
// one port. The kernel answers from its own lookup tables, so a question costs the same whatever
// the machine holds. The netlink socket never blocks: the kernel writes its answer while the
// question is sent (a listing, batch by batch, as it is read), and the caller waits for more
// with a deadline of its own. What is read is bounded; an answer past the bound is an error,
// never a partial one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/files/os_error.h"
#include "core/files/socket_handle_linux.h"
#include "core/result/result.h"
#include "platform/local_boundary/detail/peer_ask.h"
#include "platform/local_boundary/socket_owner.h"
#include "platform/local_boundary/tcp_endpoints.h"

namespace korvel::platform::local_boundary {

// One socket of an answer.
struct DiagSocket {
  TcpEndpoint local;
  TcpEndpoint remote;
  std::uint8_t state = 0;  // the kernel's TCP state
  std::uint8_t timer = 0;  // the kernel's timer of the socket; 3 is TIME_WAIT's
  std::uint32_t uid = 0;   // as this process's user namespace sees it
};

class SocketDiagQuery {
 public:
  // The socket whose local end is `local` and whose remote end is `remote`, of any state.
  static Result<SocketDiagQuery, SocketOwnerError> socket_with_ends(const TcpEndpoint& local,
                                                                    const TcpEndpoint& remote);
  // The listening sockets on `port`, IPv4 ones or (`ipv6`) IPv6 ones, bound to any address.
  static Result<SocketDiagQuery, SocketOwnerError> listeners_on(std::uint16_t port, bool ipv6);

  // The netlink socket, to wait on for readability.
  int descriptor() const { return fd_of(socket_); }

  // Takes what the kernel has answered so far, without waiting: the sockets once the answer is
  // whole (none for a family this kernel does not keep), none while more is to come.
  Result<std::optional<std::vector<DiagSocket>>, SocketOwnerError> read_ready();

 private:
  explicit SocketDiagQuery(files::UniqueSocket socket) : socket_(std::move(socket)) {}

  files::UniqueSocket socket_;
  std::size_t read_bytes_ = 0;
  std::vector<DiagSocket> sockets_;
};

// What an answer about one connection's other end says of its owner (the uid as an account).
// Only a socket that a program holds counts: a listener is never the other end of a connection,
// and a closed end waiting out TIME_WAIT (reported with the state it closed from, FIN_WAIT2 or
// TIME_WAIT, and the TIME_WAIT timer) or a half-open request reports uid 0 (the kernel keeps no
// owner for them), which must not read as root's.
detail::PeerAnswer peer_answer(const std::vector<DiagSocket>& answer);

}  // namespace korvel::platform::local_boundary
