#pragma once

// How a command waits for one particular answer of the node: it leaves a sender in a slot or a
// table under a key, sends its request, and is woken when the event loop hands the answer over,
// or fails when the connection goes away first.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "protocol/json/value.h"

namespace korvel::app {

// The one answer a waiter receives: the reply, or the text it fails with.
template <class T>
using ReplyOutcome = Result<T, std::string>;
template <class T>
using ReplySender = std::function<void(ReplyOutcome<T>)>;
using WaiterOutcome = ReplyOutcome<json::Value>;
using WaiterSender = ReplySender<json::Value>;

// Waiters for replies of which several can be awaited at once, by key. Most replies are handed
// over as JSON; a table of its own type carries what is too large to copy into a value (the
// bytes of a file's window).
template <class T>
class BasicWaiterTable {
 public:
  using Outcome = ReplyOutcome<T>;
  using Sender = ReplySender<T>;

  explicit BasicWaiterTable(std::string lost_text) : lost_text_(std::move(lost_text)) {}

  // A second waiter under the same key replaces the first, which is dropped unanswered.
  void insert(const std::string& key, Sender sender) {
    std::lock_guard lock(mutex_);
    waiters_[key] = std::move(sender);
  }
  // Hands the outcome to the waiter of `key`; false when none waits.
  bool complete(const std::string& key, Outcome outcome) {
    Sender sender;
    {
      std::lock_guard lock(mutex_);
      auto it = waiters_.find(key);
      if (it == waiters_.end()) return false;
      sender = std::move(it->second);
      waiters_.erase(it);
    }
    sender(std::move(outcome));
    return true;
  }
  bool remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    return waiters_.erase(key) > 0;
  }
  // Fails every waiter with the table's text and empties it (the connection is gone).
  void fail_all() {
    std::unordered_map<std::string, Sender> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(waiters_);
    }
    for (auto& [key, sender] : taken) sender(lost_text_);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }
  std::vector<std::string> keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(waiters_.size());
    for (const auto& entry : waiters_) out.push_back(entry.first);
    return out;
  }
  const std::string& lost_text() const { return lost_text_; }

 private:
  std::string lost_text_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Sender> waiters_;
};

using WaiterTable = BasicWaiterTable<json::Value>;

// A waiter for the one reply of a kind that only one command awaits at a time.
class ReplySlot {
 public:
  void put(WaiterSender sender) {
    std::lock_guard lock(mutex_);
    sender_ = std::move(sender);
  }
  bool complete(WaiterOutcome outcome) {
    WaiterSender sender;
    {
      std::lock_guard lock(mutex_);
      if (!sender_) return false;
      sender = std::move(*sender_);
      sender_.reset();
    }
    sender(std::move(outcome));
    return true;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return !sender_.has_value();
  }
  // Drops the waiting sender, if any, unanswered.
  void clear() {
    std::optional<WaiterSender> taken;
    std::lock_guard lock(mutex_);
    taken.swap(sender_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<WaiterSender> sender_;
};

}  // namespace korvel::app
