#pragma once

// The replies the desktop's commands wait for on one connection: the node client's table of
// pending replies (node/pending_replies.h) holding the senders of their one-shot waits, and the
// wait of a command for the reply it declares (its limit, and its texts for a time-out, a closed
// wait and a lost connection).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/state/file_chunk.h"
#include "app/waits/one_shot.h"
#include "app/waits/task_wait.h"
#include "app/waits/waiters.h"
#include "core/result/result.h"
#include "core/result/result_try.h"
#include "node/pending_replies.h"
#include "protocol/messages.h"

namespace korvel::app {

using node::NodeErrorRule;
using node::ReplyKey;

// What a reply hands its waiter: the node's message itself, or a file's chunk (its bytes taken
// apart from the message).
using ReplyPayload = std::variant<proto::ServerMessage, FileChunk>;
using PendingOutcome = ReplyOutcome<ReplyPayload, ReplyError>;
using PendingSender = ReplySender<ReplyPayload, ReplyError>;
using PendingShot = OneShot<ReplyPayload, ReplyError>;

// What a command declares about the reply it waits for.
struct ReplyDeclaration {
  std::string_view tag;  // the reply's tag; empty when it is matched by id
  std::chrono::milliseconds limit;
  std::string_view timed_out_text;
  // When the wait's sender went away unanswered.
  std::string_view closed_text;
  // When the connection goes away; none gives "the connection was lost".
  std::optional<std::string_view> lost_text;
  NodeErrorRule on_node_error = NodeErrorRule::ignored;
  // The limit counts from the moment the request was queued, which may take the ordinary send
  // limit; otherwise the send and the reply share it.
  bool limit_after_send = false;
  // The type of the request sent, which the node names when it does not know it.
  std::string_view request_type = {};
};

// The node client's table of one connection with the desktop's waiters in it: the senders of
// one-shot waits. A request whose key another request holds waits for the key's turn until an
// entry leaves the table; the turns of one key go first come, first served, each request with
// its place in the key's line: by the order its call was read, where that is known, since a
// worker that starts late must not put the earlier call behind later ones. A key's line holds
// at most kMostInLine requests; one more is refused in words: the latest read of them, at once,
// so that a call that was read early and joins late still has its place.
class PendingReplies
    : public node::PendingReplyTable<ReplyPayload, SenderWaiter<ReplyPayload, ReplyError>> {
 public:
  static constexpr std::size_t kMostInLine = 64;

  PendingReplies()
      : PendingReplyTable(std::string(kConnectionLostText), [this] { entry_left(); }) {}

  // How many entries have left the table (or begun to drain) so far.
  std::uint64_t departures() {
    std::lock_guard lock(mutex_);
    return departures_;
  }
  // A place in the line of requests waiting for `key`'s turn: ahead of those that joined before
  // it with a later `arrival`, behind all others (an arrival of 0 is not known, and goes last).
  // Past kMostInLine the last of the line is turned away: none when that is this one.
  std::optional<std::uint64_t> join_line(const ReplyKey& key, std::uint64_t arrival = 0) {
    std::optional<std::uint64_t> joined;
    {
      std::lock_guard lock(mutex_);
      auto& line = lines_[key];
      const std::uint64_t place = ++next_place_;
      auto at = line.end();
      while (arrival != 0 && at != line.begin()) {
        const auto before = std::prev(at);
        if (before->arrival == 0 || before->arrival < arrival) break;
        at = before;
      }
      line.insert(at, InLine{place, arrival});
      if (line.size() <= kMostInLine) return place;
      const std::uint64_t last = line.back().place;
      line.pop_back();
      if (last == place) return std::nullopt;
      turned_away_.insert(last);
      ++departures_;
      joined = place;
    }
    left_.notify_all();
    return joined;
  }
  // Whether `place` was turned away from its line by one that was read before it.
  bool turned_away(std::uint64_t place) {
    std::lock_guard lock(mutex_);
    return turned_away_.erase(place) != 0;
  }
  // How many requests wait in `key`'s line.
  std::size_t in_line(const ReplyKey& key) {
    std::lock_guard lock(mutex_);
    auto it = lines_.find(key);
    return it == lines_.end() ? 0 : it->second.size();
  }
  // Whether `place` is the first of `key`'s line, the one whose turn comes next.
  bool first_in_line(const ReplyKey& key, std::uint64_t place) {
    std::lock_guard lock(mutex_);
    auto it = lines_.find(key);
    return it != lines_.end() && !it->second.empty() && it->second.front().place == place;
  }
  // Takes `place` out of `key`'s line, its turn had or given up; the others look again.
  void leave_line(const ReplyKey& key, std::uint64_t place) {
    {
      std::lock_guard lock(mutex_);
      turned_away_.erase(place);
      auto it = lines_.find(key);
      if (it == lines_.end()) return;
      std::erase_if(it->second, [&](const InLine& in) { return in.place == place; });
      if (it->second.empty()) lines_.erase(it);
      ++departures_;
    }
    left_.notify_all();
  }

  // Waits until an entry leaves after the `seen`-th, `until` or the scope's end; true when one
  // left.
  bool wait_for_departure(std::uint64_t seen, TaskClock::time_point until, WaitScope& scope) {
    std::unique_lock lock(mutex_);
    return left_.wait_until(
        lock, until, [&] { return departures_ != seen; }, &scope);
  }

 private:
  void entry_left() {
    {
      std::lock_guard lock(mutex_);
      ++departures_;
    }
    left_.notify_all();
  }

  std::mutex mutex_;
  std::uint64_t departures_ = 0;
  TaskCondition left_;
  struct InLine {
    std::uint64_t place;
    std::uint64_t arrival;
  };
  std::uint64_t next_place_ = 0;
  std::map<ReplyKey, std::deque<InLine>, node::ReplyKeyOrder> lines_;
  std::set<std::uint64_t> turned_away_;  // at most one for each request in a line
};

// How one wait for a declared reply ended: the payload, or the error (its kind and the text the
// command fails with).
using DeclaredReply = Result<ReplyPayload, ReplyError>;
// The node's message such a wait ended with, or its error.
using DeclaredMessage = Result<proto::ServerMessage, ReplyError>;

namespace detail {

inline ReplyError failure(ReplyErrorKind kind, std::string_view words) {
  return ReplyError{kind, std::string(words)};
}

// The error of a wait its scope ended: the scope's, or the declared one for a lost connection.
inline ReplyError scope_end_error(const WaitScope& scope, const ReplyDeclaration& declared) {
  Error why = scope.end_error().value_or(application_closing_error());
  if (why.is(WaitFailure::connection_lost)) {
    return ReplyError{ReplyErrorKind::connection_lost, declared.lost_text
                                                           ? std::string(*declared.lost_text)
                                                           : std::move(why.message)};
  }
  return ReplyError{ReplyErrorKind::ended, std::move(why.message)};
}

// Why a request got no turn at its key.
inline ReplyError no_turn_error(const PendingReplies& pending, const ReplyDeclaration& declared,
                                const WaitScope& scope) {
  if (scope.ended()) return scope_end_error(scope, declared);
  if (pending.closed()) {
    if (auto instead = pending.closed_with()) {
      return ReplyError{ReplyErrorKind::connection_lost, std::move(*instead)};
    }
    return failure(ReplyErrorKind::connection_lost,
                   declared.lost_text.value_or(kConnectionLostText));
  }
  const std::string_view request =
      declared.request_type.empty() ? std::string_view("request") : declared.request_type;
  return ReplyError{ReplyErrorKind::ended,
                    "another " + std::string(request) + " is still waiting for the node's answer"};
}

// Why a request found its key's line full.
inline ReplyError line_full_error(const ReplyDeclaration& declared) {
  const std::string_view request =
      declared.request_type.empty() ? std::string_view("request") : declared.request_type;
  return ReplyError{ReplyErrorKind::ended,
                    "too many " + std::string(request) + " requests are waiting for their turn (" +
                        std::to_string(PendingReplies::kMostInLine) +
                        "); this one was not sent: try it again once some of them have answered"};
}

// Registers the wait under `key` once no other request holds it, waiting for its turn until
// `deadline`, the connection's end or the scope's. None when it got no turn, and the error when
// the key's line was full.
inline Result<std::optional<std::uint64_t>, ReplyError> register_wait(
    PendingReplies& pending, const ReplyDeclaration& declared, const ReplyKey& key,
    const PendingSender& sender, TaskClock::time_point deadline, WaitScope& scope,
    const PendingReplies::Accepts& accepts, std::uint64_t arrival) {
  auto lost = [&]() -> std::optional<std::string> {
    if (declared.lost_text) return std::string(*declared.lost_text);
    return std::nullopt;
  };
  const std::optional<std::uint64_t> place = pending.join_line(key, arrival);
  if (!place) return line_full_error(declared);
  struct Place {
    PendingReplies& pending;
    const ReplyKey& key;
    std::uint64_t place;
    ~Place() { pending.leave_line(key, place); }
  } const in_line{pending, key, *place};
  for (;;) {
    const std::uint64_t seen = pending.departures();
    if (pending.turned_away(in_line.place)) return line_full_error(declared);
    if (pending.first_in_line(key, in_line.place)) {
      if (auto ticket = pending.add(key, sender, lost(), declared.on_node_error,
                                    std::string(declared.request_type), accepts)) {
        return ticket;
      }
    }
    if (pending.closed()) return std::optional<std::uint64_t>();
    pending.wait_for_departure(seen, deadline, scope);
    if (TaskClock::now() >= deadline || scope.ended()) return std::optional<std::uint64_t>();
  }
}

}  // namespace detail

// Registers under `key` once no other request holds it (waiting at most the declared limit for
// that turn, its place in the key's line by `arrival`, refused unsent without one, and refused at
// once when the line is full), queues the request (`send(deadline)` gives the send's status; a
// send that cannot be queued by the deadline is one that timed out, unless the limit counts from
// the send) and waits for the reply until the declared limit or the end of `scope` (the caller's,
// made on the connection). The limit counts from `begun`, the request's start, whatever its turn
// and its send took: a request behind others is answered within its own limit too. The entry is
// taken out again unless the reply took it; once the request went out, it stays until its late
// reply is drained, so that the reply reaches nobody else.
template <class Send>
DeclaredReply await_declared_reply(PendingReplies& pending, const ReplyDeclaration& declared,
                                   ReplyKey key, Send send, WaitScope& scope,
                                   const PendingReplies::Accepts& accepts = {},
                                   std::uint64_t arrival = 0,
                                   TaskClock::time_point begun = TaskClock::now()) {
  PendingShot shot;
  const auto registered = detail::register_wait(pending, declared, key, shot.sender(),
                                                begun + declared.limit, scope, accepts, arrival);
  if (!registered) return registered.error();
  const std::optional<std::uint64_t> ticket = *registered;
  if (!ticket) return detail::no_turn_error(pending, declared, scope);
  const auto send_deadline =
      declared.limit_after_send ? TaskClock::now() + conn::kSendLimit : begun + declared.limit;
  auto deadline = send_deadline;
  if (auto sent = send(send_deadline); !sent) {
    pending.withdraw(key, *ticket);
    if (scope.ended()) return detail::scope_end_error(scope, declared);
    if (!declared.limit_after_send && TaskClock::now() >= deadline)
      return detail::failure(ReplyErrorKind::timed_out, declared.timed_out_text);
    if (sent.error().is(WaitFailure::connection_lost)) {
      return ReplyError{ReplyErrorKind::connection_lost, declared.lost_text
                                                             ? std::string(*declared.lost_text)
                                                             : std::move(sent.error().message)};
    }
    return ReplyError{ReplyErrorKind::ended, std::move(sent.error().message)};
  }
  if (declared.limit_after_send) deadline = TaskClock::now() + declared.limit;
  switch (shot.wait_until(deadline, scope)) {
    case WaitEnd::filled: {
      KORVEL_ASSIGN_OR_RETURN(auto outcome, shot.take());
      return outcome;
    }
    case WaitEnd::dropped:
      pending.withdraw(key, *ticket);
      return detail::failure(ReplyErrorKind::closed, declared.closed_text);
    case WaitEnd::scope_ended:
      pending.withdraw_sent(key, *ticket);
      return detail::scope_end_error(scope, declared);
    case WaitEnd::timed_out:
      break;
  }
  pending.withdraw_sent(key, *ticket);
  return detail::failure(ReplyErrorKind::timed_out, declared.timed_out_text);
}

// The node's message a wait ended with; a file's chunk in its place ends it as closed.
inline DeclaredMessage declared_message(DeclaredReply reply, const ReplyDeclaration& declared) {
  if (!reply) return std::move(reply).error();
  if (auto* message = std::get_if<proto::ServerMessage>(&*reply)) return std::move(*message);
  return detail::failure(ReplyErrorKind::closed, declared.closed_text);
}

// The reply of type `Reply` a wait ended with; any other message ends it as closed.
template <class Reply>
Result<Reply, ReplyError> declared_reply_as(DeclaredMessage reply,
                                            const ReplyDeclaration& declared) {
  if (!reply) return std::move(reply).error();
  if (auto* typed = reply->get_if<Reply>()) return std::move(*typed);
  return detail::failure(ReplyErrorKind::closed, declared.closed_text);
}

}  // namespace korvel::app
