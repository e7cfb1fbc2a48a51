/*
 * Asks the kernel's socket diagnostics which accounts hold TCP sockets of this machine, blocking
 * the calling thread up to a deadline. For a connection, connection_ends reads both addresses from
 * the socket and ask_peer_once looks up the socket that has them swapped; for a port, the
 * listeners of both IP versions are gathered. Both ways wait in answer_by, which alternates reads
 * and polls. Accounts are turned into text for people separately, from the local account list.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "core/files/account_linux.h"
#include "core/files/file_uses.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/whole_read.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/detail/peer_ask.h"
#include "platform/local_boundary/socket_diag_linux.h"
#include "platform/local_boundary/socket_owner.h"

namespace korvel::platform::local_boundary {

namespace {

using Clock = std::chrono::steady_clock;

// The query's whole answer, waited for until `deadline`.
Result<std::vector<DiagSocket>, SocketOwnerError> answer_by(SocketDiagQuery& query,
                                                            Clock::time_point deadline) {
  for (;;) {
    KORVEL_ASSIGN_OR_RETURN(auto ready, query.read_ready());
    if (ready) return std::move(*ready);
    // Rounded up, so 0.4 ms left polls for 1 ms; rounded down it would be 0 and count as late
    // before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return detail::late_answer();
    pollfd wait{query.descriptor(), POLLIN, 0};
    // A signal, a timeout and a readable descriptor all go round again: the next read tells
    // whether the answer is whole, and the time left is worked out anew, so signals never stretch
    // the limit.
    if (::poll(&wait, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      return SocketOwnerError{
          SocketOwnerError::Kind::unreadable,
          fmt::format("the kernel's socket diagnostics cannot be waited for: {}",
                      files::os_error_text(errno))};
    }
  }
}

// Keeps each account once, in the order first seen, as one account may hold several listeners on a
// port.
void add_owner(std::vector<files::AccountId>& owners, std::uint32_t uid) {
  const files::AccountId owner = files::account_of_uid(uid);
  if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
}

// Reads `path`, at most `bound` bytes of it, line by line until `take` answers true (stop) or the
// file ends.
bool scan_file(const char* path, const files::FileUse& use,
               const std::function<bool(std::string_view)>& take) {
  auto text = files::read_whole_file(path, use, files::ReadBytes::as_they_are);
  if (!text || !*text) return false;
  // A view into `text`: `take` must copy whatever it keeps past the scan.
  std::string_view rest = **text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (take(rest.substr(0, end))) return true;
    // The last line may have no newline. Without this stop, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The endpoint of an AF_INET or AF_INET6 socket address; none for another family or size.
std::optional<TcpEndpoint> tcp_endpoint(const sockaddr* address, socklen_t size) {
  if (address == nullptr) return std::nullopt;
  // The size is checked before the copy, so no bytes beyond the address given are read. Ports come
  // in network byte order, hence ntohs.
  if (address->sa_family == AF_INET && size >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &v4.sin_addr, 4);
    return ipv4_endpoint(bytes, ntohs(v4.sin_port));
  }
  if (address->sa_family == AF_INET6 && size >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    TcpEndpoint endpoint;
    std::memcpy(endpoint.address.data(), &v6.sin6_addr, 16);
    endpoint.port = ntohs(v6.sin6_port);
    return endpoint;
  }
  return std::nullopt;
}

}  // namespace

// An empty list means that no listener matched. A failed query for either IP version fails the
// whole call, so a partial list is never taken for the full one.
Result<std::vector<files::AccountId>, SocketOwnerError> loopback_listener_owners(
    std::uint16_t port) {
  // One deadline for both queries: time spent on IPv4 is taken from what IPv6 has left.
  const auto deadline = Clock::now() + kSocketOwnerAnswerLimit;
  std::vector<files::AccountId> owners;
  for (const bool ipv6 : {false, true}) {
    KORVEL_ASSIGN_OR_RETURN(auto query, SocketDiagQuery::listeners_on(port, ipv6));
    KORVEL_ASSIGN_OR_RETURN(const auto listeners, answer_by(query, deadline));
    for (const DiagSocket& listener : listeners) {
      if (listener.local.port == port && reachable_from_loopback(listener.local)) {
        add_owner(owners, listener.uid);
      }
    }
  }
  return owners;
}

namespace detail {

std::string_view owner_source_words() {
  return "the kernel's socket diagnostics";
}

// For a socket here with local port 8080 and remote port 50000, this asks for the one with local
// port 50000 and remote port 8080. It asks a single time; the deadline is the caller's, so
// repeated asks can share it.
Result<PeerAnswer, SocketOwnerError> ask_peer_once(const ConnectionEnds& ends,
                                                   AskClock::time_point deadline) {
  // The other end's socket: its local end is this side's remote one.
  KORVEL_ASSIGN_OR_RETURN(auto query, SocketDiagQuery::socket_with_ends(ends.remote, ends.local));
  KORVEL_ASSIGN_OR_RETURN(const auto answer, answer_by(query, deadline));
  return peer_answer(answer);
}

}  // namespace detail

Result<ConnectionEnds, SocketOwnerError> connection_ends(files::NativeSocket connected) {
  const int connected_socket = fd_of(connected);
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_size = sizeof local;
  socklen_t remote_size = sizeof remote;
  // The sizes go in as the room there is and come back as the length of the address. The second
  // call is skipped when the first fails, so errno belongs to the one that failed.
  if (::getsockname(connected_socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(connected_socket, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
    return SocketOwnerError{
        SocketOwnerError::Kind::not_found,
        fmt::format("the socket is not connected: {}", files::os_error_text(errno))};
  }
  const auto local_end = tcp_endpoint(reinterpret_cast<const sockaddr*>(&local), local_size);
  const auto remote_end = tcp_endpoint(reinterpret_cast<const sockaddr*>(&remote), remote_size);
  // A Unix socket gets this far, as it has names too, but of a family tcp_endpoint does not take.
  if (!local_end || !remote_end) {
    return SocketOwnerError{SocketOwnerError::Kind::not_found, "the socket is not a TCP socket"};
  }
  return ConnectionEnds{*local_end, *remote_end};
}

std::string account_text(files::AccountId account) {
  const std::uint32_t uid = files::uid_of(account);
  std::string name;
  // "name:password:uid:..."
  (void)scan_file("/etc/passwd", files::uses::kAccountList, [&](std::string_view line) {
    const auto first = line.find(':');
    if (first == std::string_view::npos) return false;
    const auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    const auto third = line.find(':', second + 1);
    // In "mail:x:8:12:" the colons are at 4, 6 and 8, so this takes 1 character from 7: "8". With
    // no third colon the length is huge and substr cuts it at the line's end.
    const std::string_view uid_text = line.substr(second + 1, third - second - 1);
    std::uint32_t value = 0;
    const auto [end, ec] =
        std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), value);
    // The whole field must be the number: "8x" leaves `end` short, and an empty or too large one
    // sets `ec`. Such a line is passed over and the scan goes on.
    if (ec != std::errc{} || end != uid_text.data() + uid_text.size() || value != uid) return false;
    name = std::string(line.substr(0, first));
    return true;
  });
  // A name is shown only when it is a plain account name, never text a terminal would act on.
  const bool plain = !name.empty() && name.size() <= 32 &&
                     std::all_of(name.begin(), name.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '$';
                     });
  // With no matching line, an unreadable list or a name that is not plain, the number stands
  // alone: "uid 8" rather than "uid 8 (mail)".
  if (!plain) return fmt::format("uid {}", uid);
  return fmt::format("uid {} ({})", uid, name);
}

}  // namespace korvel::platform::local_boundary
