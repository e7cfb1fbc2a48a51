#pragma once

// The replies that commands wait for, in one table: each entry is keyed by the request id its
// command sent (or the id its reply carries), or by the reply's tag where the node answers
// without an id; each has its deadline, the text it fails with when the connection goes away
// (or none, when it is left to its time-out), and which of the node's error texts fail it.
// Neither the application's state nor a shell is known here, so that any client that waits for
// a node's replies can keep its waits in one.

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/state/file_chunk.h"
#include "app/state/one_shot.h"
#include "app/state/task_wait.h"
#include "app/state/waiters.h"
#include "core/result.h"
#include "protocol/json/value.h"

namespace korvel::app {

// A request id (or the id a reply is matched by), or the tag of a reply that carries none.
struct ReplyKey {
  bool by_tag = false;
  std::string text;

  static ReplyKey id(std::string request_id) { return {false, std::move(request_id)}; }
  static ReplyKey tag(std::string_view reply_tag) { return {true, std::string(reply_tag)}; }
  auto operator<=>(const ReplyKey&) const = default;
};

// Orders keys and looks them up by a tag's text without copying it.
struct ReplyKeyOrder {
  using is_transparent = void;
  static std::pair<bool, std::string_view> parts(const ReplyKey& key) {
    return {key.by_tag, key.text};
  }
  static std::pair<bool, std::string_view> parts(std::string_view tag) { return {true, tag}; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return parts(a) < parts(b);
  }
};

// What a reply hands its waiter: a JSON value, or a file's window (too large to copy into one).
using ReplyPayload = std::variant<json::Value, FileChunk>;
using PendingOutcome = ReplyOutcome<ReplyPayload>;
using PendingSender = ReplySender<ReplyPayload>;

// Which of the node's error texts fail a waiting entry.
enum class NodeErrorRule {
  ignored,         // none: the reply has an error message of its own, or none at all
  any,             // every one
  unnamed,         // one that names no id
  unnamed_or_key,  // one that names no id, or names the entry's key
};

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

class PendingReplies {
 public:
  PendingReplies() = default;
  PendingReplies(const PendingReplies&) = delete;
  PendingReplies& operator=(const PendingReplies&) = delete;

  // Adds a waiter under `key` and answers its ticket. An earlier waiter under the same key is
  // dropped unanswered (its wait ends as closed).
  std::uint64_t add(ReplyKey key, PendingSender sender, TaskClock::time_point deadline,
                    std::optional<std::string> lost_text, NodeErrorRule on_node_error);
  // Hands the outcome to the waiter of `key`; false when none waits.
  bool complete(const ReplyKey& key, PendingOutcome outcome);
  bool answer(const ReplyKey& key, ReplyPayload payload) {
    return complete(key, PendingOutcome(std::move(payload)));
  }
  bool fail(const ReplyKey& key, std::string text) {
    return complete(key, PendingOutcome(std::move(text)));
  }
  // Answers the waiter of the reply tag with what `make` gives, made only when one waits.
  template <class Make>
  bool answer_tag(std::string_view tag, Make make) {
    PendingSender sender;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(tag);
      if (it == entries_.end()) return false;
      sender = std::move(it->second.sender);
      entries_.erase(it);
    }
    sender(PendingOutcome(ReplyPayload(make())));
    return true;
  }
  // Takes the waiter of `ticket` out, unless a reply or a newer waiter took its place.
  void withdraw(const ReplyKey& key, std::uint64_t ticket);
  // The connection went away: every waiter with a lost-connection text fails with it, once;
  // the others keep waiting until their deadlines.
  void connection_lost();
  // The node answered with an error text, naming these ids (lower-case hyphenated): every waiter
  // whose rule the text meets fails with it.
  void node_error(const std::string& text, std::span<const std::string> named_ids);
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t ticket;
    PendingSender sender;
    TaskClock::time_point deadline;
    std::optional<std::string> lost_text;
    NodeErrorRule on_node_error;
  };

  mutable std::mutex mutex_;
  std::uint64_t next_ticket_ = 0;
  std::map<ReplyKey, Entry, ReplyKeyOrder> entries_;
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
    if (!declared.limit_after_send && TaskClock::now() >= deadline)
      return std::string(declared.timed_out_text);
    return std::move(sent.error().message);
  }
  if (declared.limit_after_send) deadline = TaskClock::now() + declared.limit;
  switch (shot.wait_until(deadline)) {
    case WaitEnd::filled: {
      auto outcome = shot.take();
      if (!outcome) return std::move(outcome).error();
      return std::move(*outcome);
    }
    case WaitEnd::dropped:
      pending.withdraw(key, ticket);
      return std::string(declared.closed_text);
    case WaitEnd::timed_out:
      break;
  }
  pending.withdraw(key, ticket);
  return std::string(declared.timed_out_text);
}

// The same for a reply that comes as JSON.
template <class Send>
Result<json::Value, std::string> await_declared_json_reply(PendingReplies& pending,
                                                           const ReplyDeclaration& declared,
                                                           ReplyKey key, Send send) {
  auto reply = await_declared_reply(pending, declared, std::move(key), std::move(send));
  if (!reply) return std::move(reply).error();
  if (auto* value = std::get_if<json::Value>(&*reply)) return std::move(*value);
  return std::string(declared.closed_text);
}

}  // namespace korvel::app
