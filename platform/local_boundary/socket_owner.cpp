// The owner's door's rules, the same on every system: the asks about a connection's other end,
// the pauses while it is still a half-open request, the deadline and the words; a body makes one
// ask (detail/peer_ask.h).

#include "platform/local_boundary/socket_owner.h"

#include <fmt/format.h>

#include <thread>

#include "core/result/result_try.h"
#include "platform/local_boundary/detail/peer_ask.h"
#include "platform/local_boundary/socket_rule.h"

namespace korvel::platform::local_boundary {

namespace detail {

SocketOwnerError late_answer() {
  // Unreadable rather than not_found: a late answer does not tell whether the peer exists.
  return SocketOwnerError{SocketOwnerError::Kind::unreadable,
                          fmt::format("{} did not answer in time", owner_source_words())};
}

SocketOwnerError no_peer_found() {
  return SocketOwnerError{SocketOwnerError::Kind::not_found,
                          "no socket of this machine is at the other end of the connection"};
}

}  // namespace detail

Result<files::AccountId, SocketOwnerError> peer_socket_owner(const TcpEndpoint& local,
                                                             const TcpEndpoint& remote) {
  // One deadline covers all the asks together; it is not renewed after a pause.
  const auto deadline = detail::AskClock::now() + kSocketOwnerAnswerLimit;
  for (int ask = 1;; ++ask) {
    // A failed ask ends the loop with its own error; only a handshake answer leads to another ask.
    KORVEL_ASSIGN_OR_RETURN(const auto answer,
                            detail::ask_peer_once(ConnectionEnds{local, remote}, deadline));
    if (answer.kind == detail::PeerAnswer::Kind::owner) return answer.owner;
    // Asks count from 1 and the last is followed by no pause: with a limit of 3 there would be two
    // pauses. A request still half-open then is reported as not found.
    if (answer.kind == detail::PeerAnswer::Kind::not_found || ask == detail::kHandshakeAsks) break;
    // Blocks the calling thread, so a coroutine on an event loop must use the async form.
    std::this_thread::sleep_for(detail::kHandshakePause);
  }
  return detail::no_peer_found();
}

Result<files::AccountId, SocketOwnerError> peer_socket_owner(files::NativeSocket connected_socket) {
  KORVEL_ASSIGN_OR_RETURN(const auto ends, connection_ends(connected_socket));
  return peer_socket_owner(ends.local, ends.remote);
}

std::string port_held_by_another_account(std::uint16_t port, files::AccountId owner) {
  return fmt::format("port {} on this machine is held by {}, another account than this one", port,
                     account_text(owner));
}

LoopbackPortHolder loopback_port_holder(std::uint16_t port) {
  const auto owners = loopback_listener_owners(port);
  // A failed lookup and an empty list both give Kind::none with empty words, so none does not
  // prove that the port is free.
  if (!owners || owners->empty()) return {};
  for (const auto& owner : *owners) {
    // One passing owner is enough, wherever it stands in the list: another account's listener
    // followed by one of this account's still gives ours.
    if (socket_owner_passes(SocketUse::dial, owner)) {
      return {LoopbackPortHolder::Kind::ours,
              fmt::format("port {} on this machine is taken by another program", port)};
    }
  }
  // Reached only when no owner passed and the list is not empty, so front() exists. With several
  // other accounts, the words name just the first.
  return {LoopbackPortHolder::Kind::another_account,
          port_held_by_another_account(port, owners->front())};
}

}  // namespace korvel::platform::local_boundary
