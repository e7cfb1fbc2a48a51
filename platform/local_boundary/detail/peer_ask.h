#pragma once

// What the owner's door's rules (socket_owner.cpp, socket_owner_async.cpp) ask of a system's
// body: one ask of the system about the socket at a connection's other end, by a deadline. The
// loop of asks, its pauses and its words are the portable sources'.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string_view>

#include "core/files/account.h"
#include "core/result/result.h"
#include "platform/local_boundary/socket_owner.h"

namespace korvel::platform::local_boundary::detail {

using AskClock = std::chrono::steady_clock;

// What one ask said of the other end.
struct PeerAnswer {
  enum class Kind {
    owner,      // a connected socket: `owner` holds it
    handshake,  // the other end is still a half-open request, which has no owner yet: ask again
    not_found,  // no connected socket has those ends
  };
  Kind kind = Kind::not_found;
  files::AccountId owner;
};

// The system's source of the answers, as an error names it: "the kernel's socket diagnostics"
// on Linux, "the system's TCP listing" on Windows.
std::string_view owner_source_words();

// "{source} did not answer in time".
SocketOwnerError late_answer();
// "no socket of this machine is at the other end of the connection".
SocketOwnerError no_peer_found();

// A handshake on loopback ends within microseconds of the connect: a request still half-open
// after these pauses is refused as unknown.
inline constexpr std::chrono::milliseconds kHandshakePause{1};
inline constexpr int kHandshakeAsks = 20;

// One ask about the socket whose local end is `ends.remote` and whose remote end is `ends.local`:
// the answer by `deadline`, or late_answer() past it. A body whose system answers at once (the
// Windows listing, a copy made in the call) refuses to begin an ask past the deadline.
Result<PeerAnswer, SocketOwnerError> ask_peer_once(const ConnectionEnds& ends,
                                                   AskClock::time_point deadline);
// The same from a coroutine on an event loop: a wait for the system is a wait on the loop, which
// ends at the deadline or when the coroutine is cancelled.
boost::asio::awaitable<Result<PeerAnswer, SocketOwnerError>> async_ask_peer_once(
    const ConnectionEnds& ends, AskClock::time_point deadline);

}  // namespace korvel::platform::local_boundary::detail
