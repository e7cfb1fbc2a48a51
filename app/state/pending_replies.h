#pragma once

// The replies the desktop's commands wait for: the node client's table of pending replies
// (node/pending_replies.h) holding the senders of their one-shot waits, and the wait of a
// command for the reply it declares (its limit, and its texts for a time-out, a newer wait under
// the same key and a lost connection).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/state/file_chunk.h"
#include "app/state/one_shot.h"
#include "app/state/task_wait.h"
#include "app/state/waiters.h"
#include "core/result/result.h"
#include "core/result/result_try.h"
#include "node/pending_replies.h"
#include "protocol/messages.h"

namespace korvel::app {

using connect::NodeErrorRule;
using connect::ReplyKey;

// What a reply hands its waiter: the node's message itself, or a file's chunk (its bytes taken
// apart from the message).
using ReplyPayload = std::variant<proto::ServerMessage, FileChunk>;
using PendingOutcome = ReplyOutcome<ReplyPayload>;
using PendingSender = ReplySender<ReplyPayload>;

// What a command declares about the reply it waits for.
struct ReplyDeclaration {
  std::string_view tag;  // the reply's tag; empty when it is matched by id
  std::chrono::milliseconds limit;
  std::string_view timed_out_text;
  // When a newer wait under the same key took the entry's place.
  std::string_view closed_text;
  // When the connection goes away; none leaves the wait to its time-out.
  std::optional<std::string_view> lost_text;
  NodeErrorRule on_node_error = NodeErrorRule::ignored;
  // The limit counts from the moment the request was queued, which may take the ordinary send
  // limit; otherwise the send and the reply share it.
  bool limit_after_send = false;
};

// The node client's table with the desktop's waiters in it: the senders of one-shot waits.
class PendingReplies : public connect::PendingReplyTable<ReplyPayload, SenderWaiter<ReplyPayload>> {
};

// How one wait for a declared reply ended: the payload, or the text the command fails with.
using DeclaredReply = Result<ReplyPayload, std::string>;

// Registers under `key`, queues the request (`send(deadline)` gives the send's status; a send
// that cannot be queued by the deadline is one that timed out, unless the limit counts from the
// send) and waits for the reply until the declared limit. The entry is taken out again unless
// the reply took it.
template <class Send>
DeclaredReply await_declared_reply(PendingReplies& pending, const ReplyDeclaration& declared,
                                   ReplyKey key, Send send) {
  const auto start = TaskClock::now();
  const auto send_deadline =
      start + (declared.limit_after_send ? conn::kSendLimit : TaskClock::duration(declared.limit));
  auto deadline = declared.limit_after_send ? send_deadline + declared.limit : send_deadline;
  std::optional<std::string> lost;
  if (declared.lost_text) lost.emplace(*declared.lost_text);
  OneShot<ReplyPayload> shot;
  const std::uint64_t ticket =
      pending.add(key, shot.sender(), deadline, std::move(lost), declared.on_node_error);
  if (auto sent = send(send_deadline); !sent) {
    pending.withdraw(key, ticket);
    if (WaitScope* scope = current_scope(); scope && scope->ended())
      return scope->end_text().value_or(std::string(kApplicationClosingText));
    if (!declared.limit_after_send && TaskClock::now() >= deadline)
      return std::string(declared.timed_out_text);
    return std::move(sent.error().message);
  }
  if (declared.limit_after_send) deadline = TaskClock::now() + declared.limit;
  WaitScope* scope = current_scope();
  switch (shot.wait_until(deadline, scope)) {
    case WaitEnd::filled: {
      KORVEL_ASSIGN_OR_RETURN(auto outcome, shot.take());
      return outcome;
    }
    case WaitEnd::dropped:
      pending.withdraw(key, ticket);
      return std::string(declared.closed_text);
    case WaitEnd::scope_ended:
      pending.withdraw(key, ticket);
      return scope->end_text().value_or(std::string(kApplicationClosingText));
    case WaitEnd::timed_out:
      break;
  }
  pending.withdraw(key, ticket);
  return std::string(declared.timed_out_text);
}

// The node's message a wait ended with; a file's chunk in its place ends it as closed.
inline Result<proto::ServerMessage, std::string> declared_message(
    DeclaredReply reply, const ReplyDeclaration& declared) {
  if (!reply) return std::move(reply).error();
  if (auto* message = std::get_if<proto::ServerMessage>(&*reply)) return std::move(*message);
  return std::string(declared.closed_text);
}

// The reply of type `Reply` a wait ended with; any other message ends it as closed.
template <class Reply>
Result<Reply, std::string> declared_reply_as(Result<proto::ServerMessage, std::string> reply,
                                             const ReplyDeclaration& declared) {
  if (!reply) return std::move(reply).error();
  if (auto* typed = reply->get_if<Reply>()) return std::move(*typed);
  return std::string(declared.closed_text);
}

}  // namespace korvel::app
