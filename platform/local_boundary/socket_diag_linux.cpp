#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/files/account_linux.h"
#include "core/files/os_error_linux.h"
#include "core/files/socket_handle_linux.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/socket_diag_linux.h"

namespace korvel::platform::local_boundary {

namespace {

// The kernel's TCP states (include/net/tcp_states.h), as sock_diag reports them.
constexpr std::uint8_t kStateSynReceived = 3;
constexpr std::uint8_t kStateTimeWait = 6;
constexpr std::uint8_t kStateClose = 7;
constexpr std::uint8_t kStateListen = 10;
constexpr std::uint8_t kStateNewSynReceived = 12;
constexpr std::uint8_t kTimeWaitTimer = 3;

// One socket's answer is about 100 bytes; this allows some ten thousand listeners on one port
// (SO_REUSEPORT groups), far past what a machine holds, and keeps a flood from holding the caller.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

SocketOwnerError unreadable(std::string_view what, int error) {
  return SocketOwnerError{
      SocketOwnerError::Kind::unreadable,
      fmt::format("the kernel's socket diagnostics {}: {}", what, files::os_error_text(error))};
}

// Each question has a netlink socket of its own; its answers carry this number.
constexpr std::uint32_t kSequence = 1;

void put_address(__be32 (&into)[4], const TcpEndpoint& endpoint, bool ipv6) {
  if (ipv6) {
    std::memcpy(into, endpoint.address.data(), 16);
  } else {
    std::memcpy(into, endpoint.address.data() + 12, 4);
  }
}

TcpEndpoint take_address(const __be32 (&from)[4], __be16 port, std::uint8_t family) {
  if (family == AF_INET) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, from, 4);
    return ipv4_endpoint(bytes, ntohs(port));
  }
  TcpEndpoint endpoint;
  std::memcpy(endpoint.address.data(), from, 16);
  endpoint.port = ntohs(port);
  return endpoint;
}

Result<files::UniqueSocket, SocketOwnerError> send_request(const inet_diag_req_v2& request,
                                                           std::uint16_t flags) {
  files::UniqueSocket socket = files::own_socket(
      ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
  if (!socket.valid()) return unreadable("cannot be opened", errno);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  message.header.nlmsg_seq = kSequence;
  message.request = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t sent = ::sendto(fd_of(socket), &message, sizeof message, 0,
                                  reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent == static_cast<ssize_t>(sizeof message)) return socket;
    if (sent < 0 && errno == EINTR) continue;
    return unreadable("cannot be asked", sent < 0 ? errno : EMSGSIZE);
  }
}

}  // namespace

Result<SocketDiagQuery, SocketOwnerError> SocketDiagQuery::socket_with_ends(
    const TcpEndpoint& local, const TcpEndpoint& remote) {
  // A connection between IPv4 ends is kept by the kernel under its IPv4 addresses, also when one
  // side is a dual-stack socket that shows them IPv4-mapped.
  const bool ipv4 = is_mapped_ipv4(local) && is_mapped_ipv4(remote);
  inet_diag_req_v2 request{};
  request.sdiag_family = ipv4 ? AF_INET : AF_INET6;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0U;
  request.id.idiag_sport = htons(local.port);
  request.id.idiag_dport = htons(remote.port);
  put_address(request.id.idiag_src, local, !ipv4);
  put_address(request.id.idiag_dst, remote, !ipv4);
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  KORVEL_ASSIGN_OR_RETURN(auto socket, send_request(request, NLM_F_ACK));
  return SocketDiagQuery(std::move(socket));
}

Result<SocketDiagQuery, SocketOwnerError> SocketDiagQuery::listeners_on(std::uint16_t port,
                                                                        bool ipv6) {
  inet_diag_req_v2 request{};
  request.sdiag_family = ipv6 ? AF_INET6 : AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  // Only the listening sockets, and of them only those on the port: the kernel walks its table
  // of listeners alone and leaves out the others itself.
  request.idiag_states = 1U << kStateListen;
  request.id.idiag_sport = htons(port);
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  KORVEL_ASSIGN_OR_RETURN(auto socket, send_request(request, NLM_F_DUMP));
  return SocketDiagQuery(std::move(socket));
}

Result<std::optional<std::vector<DiagSocket>>, SocketOwnerError> SocketDiagQuery::read_ready() {
  // Aligned for the kernel's headers; a listing's batch fits a page or two.
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    // Any process may send to a netlink socket: only the kernel's answers count.
    sockaddr_nl sender{};
    socklen_t sender_size = sizeof sender;
    const ssize_t got = ::recvfrom(fd_of(socket_), buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return std::optional<std::vector<DiagSocket>>{};
    }
    if (got < 0) return unreadable("cannot be read", errno);
    read_bytes_ += static_cast<std::size_t>(got);
    if (read_bytes_ > kMaxAnswerBytes) {
      return SocketOwnerError{SocketOwnerError::Kind::unreadable,
                              fmt::format("the kernel's socket diagnostics answered more than "
                                          "{} KiB",
                                          kMaxAnswerBytes >> 10)};
    }
    if (sender_size != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
      continue;
    }
    auto remaining = static_cast<int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_seq != kSequence) continue;
      if (header->nlmsg_type == NLMSG_DONE) return std::optional(std::move(sockets_));
      if (header->nlmsg_type == NLMSG_ERROR) {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
          return unreadable("answered", EBADMSG);
        }
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        // The acknowledgement ends a question about one socket; no such socket, or no such
        // family in this kernel, is an empty answer.
        if (error == 0 || error == ENOENT || error == EAFNOSUPPORT) {
          return std::optional(std::move(sockets_));
        }
        return unreadable("refused the question", error);
      }
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      inet_diag_msg found;
      std::memcpy(&found, NLMSG_DATA(header), sizeof found);
      sockets_.push_back(
          DiagSocket{take_address(found.id.idiag_src, found.id.idiag_sport, found.idiag_family),
                     take_address(found.id.idiag_dst, found.id.idiag_dport, found.idiag_family),
                     found.idiag_state, found.idiag_timer, found.idiag_uid});
    }
  }
}

detail::PeerAnswer peer_answer(const std::vector<DiagSocket>& answer) {
  using detail::PeerAnswer;
  bool handshake = false;
  for (const DiagSocket& socket : answer) {
    if (socket.timer == kTimeWaitTimer) continue;
    switch (socket.state) {
      case kStateListen:
      case kStateTimeWait:
      case kStateClose:
        break;
      case kStateSynReceived:
      case kStateNewSynReceived:
        handshake = true;
        break;
      default:
        return PeerAnswer{PeerAnswer::Kind::owner, files::account_of_uid(socket.uid)};
    }
  }
  return PeerAnswer{handshake ? PeerAnswer::Kind::handshake : PeerAnswer::Kind::not_found, {}};
}

}  // namespace korvel::platform::local_boundary
