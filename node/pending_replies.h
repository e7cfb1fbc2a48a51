#pragma once

// The replies a client waits for, in one table: each entry is keyed by the request id its
// command sent (or the id its reply carries), or by the reply's tag where the node answers
// without an id; each has its ticket (a wait that ends takes out only its own entry), its
// deadline, the text it fails with when the connection goes away (or none, when it is left to
// its time-out), and which of the node's error texts fail it.
//
// What a waiter is stays the client's own: anything that can be completed with a reply or
// failed with a text. A waiter the table drops without either (a newer wait took its key, the
// wait withdrew, the table went away) is destroyed unanswered, and its own end tells its wait
// that it was closed.

#include <algorithm>
#include <chrono>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::node {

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

// Which of the node's error texts fail a waiting entry.
enum class NodeErrorRule {
  ignored,         // none: the reply has an error message of its own, or none at all
  any,             // every one
  unnamed,         // one that names no id
  unnamed_or_key,  // one that names no id, or names the entry's key
};

// Whether a node's error text naming `named_ids` (lower-case hyphenated) fails the entry of
// `key` under `rule`.
bool node_error_fails(NodeErrorRule rule, const ReplyKey& key,
                      std::span<const std::string> named_ids);

template <class W, class Message>
concept ReplyWaiter = std::move_constructible<W> &&
    requires(W& waiter, Message message, std::string text) {
  waiter.complete(std::move(message));
  waiter.fail(std::move(text));
};

template <class Message, ReplyWaiter<Message> Waiter>
class PendingReplyTable {
 public:
  using Clock = std::chrono::steady_clock;

  // `on_entry_left` is called, outside the lock, each time an entry leaves the table or its
  // waiter leaves it to drain, so that a request waiting for its tag's turn may look again.
  explicit PendingReplyTable(std::function<void()> on_entry_left = {})
      : on_entry_left_(std::move(on_entry_left)) {}
  PendingReplyTable(const PendingReplyTable&) = delete;
  PendingReplyTable& operator=(const PendingReplyTable&) = delete;

  // Adds a waiter under `key` and answers its ticket. An earlier waiter under the same key is
  // dropped unanswered.
  std::uint64_t add(ReplyKey key, Waiter waiter, Clock::time_point deadline,
                    std::optional<std::string> lost_text, NodeErrorRule on_node_error,
                    std::string request_type = {}) {
    std::optional<Entry> replaced;  // dropped after the lock is left
    std::lock_guard lock(mutex_);
    const std::uint64_t ticket = ++next_ticket_;
    Entry entry{ticket,        std::move(waiter),       deadline,    std::move(lost_text),
                on_node_error, std::move(request_type), std::nullopt};
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      entries_.emplace(std::move(key), std::move(entry));
    } else {
      replaced.emplace(std::move(it->second));
      it->second = std::move(entry);
    }
    return ticket;
  }

  // As add(), for a reply its tag alone pairs with its request: none while another waiter of the
  // tag waits, or while the late reply of one that gave up has yet to be drained, so that no
  // reply reaches a waiter it was not sent for. Then `drained_at` (when given) learns when such
  // a drain ends by itself.
  std::optional<std::uint64_t> add_if_free(ReplyKey key, Waiter waiter, Clock::time_point deadline,
                                           std::optional<std::string> lost_text,
                                           NodeErrorRule on_node_error, std::string request_type,
                                           Clock::time_point* drained_at = nullptr) {
    std::optional<Entry> replaced;  // dropped after the lock is left
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      const auto& drain = it->second.drain_until;
      if (!drain || *drain > Clock::now()) {
        if (drain && drained_at != nullptr) *drained_at = *drain;
        return std::nullopt;
      }
      replaced.emplace(std::move(it->second));
      entries_.erase(it);
    }
    const std::uint64_t ticket = ++next_ticket_;
    entries_.emplace(std::move(key),
                     Entry{ticket, std::move(waiter), deadline, std::move(lost_text), on_node_error,
                           std::move(request_type), std::nullopt});
    return ticket;
  }

  // Hands the reply to the waiter of `key`; false when none waits.
  bool answer(const ReplyKey& key, Message message) {
    auto waiter = take(key);
    if (!waiter) return false;
    waiter->complete(std::move(message));
    return true;
  }
  // Fails the waiter of `key` with `text`; false when none waits.
  bool fail(const ReplyKey& key, std::string text) {
    auto waiter = take(key);
    if (!waiter) return false;
    waiter->fail(std::move(text));
    return true;
  }
  // Fails the waiter of `key` with `text` when it waits for one of `request_types`; false when
  // none does. A late reply that is drained is taken, and refuses nobody.
  bool fail_for(const ReplyKey& key, std::span<const std::string_view> request_types,
                std::string text) {
    std::optional<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return false;
      const bool drained = it->second.drain_until.has_value();
      if (!drained) {
        const auto& type = it->second.request_type;
        if (std::find(request_types.begin(), request_types.end(), type) == request_types.end()) {
          return false;
        }
        waiter.emplace(std::move(it->second.waiter));
      }
      entries_.erase(it);
    }
    left();
    if (!waiter) return false;
    waiter->fail(std::move(text));
    return true;
  }
  // Answers the waiter of the reply tag with what `make` gives, made only when one waits.
  template <class Make>
  bool answer_tag(std::string_view tag, Make make) {
    auto waiter = take(tag);
    if (!waiter) return false;
    waiter->complete(Message(make()));
    return true;
  }

  // Takes the waiter of `ticket` out, unless a reply or a newer waiter took its place.
  void withdraw(const ReplyKey& key, std::uint64_t ticket) {
    std::optional<Entry> taken;  // dropped after the lock is left
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end() || it->second.ticket != ticket) return;
      taken.emplace(std::move(it->second));
      entries_.erase(it);
    }
    left();
  }
  // As withdraw(), for a request that was sent: its entry stays, without a waiter, until its
  // late reply comes and is dropped, the connection goes away, or `drain_until` passes.
  void withdraw_sent(const ReplyKey& key, std::uint64_t ticket, Clock::time_point drain_until) {
    std::optional<Waiter> taken;  // dropped after the lock is left
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end() || it->second.ticket != ticket || it->second.drain_until) return;
      taken.emplace(std::move(it->second.waiter));
      it->second.drain_until = drain_until;
    }
    left();
  }

  // The connection went away: every waiter with a lost-connection text fails with it, once;
  // the others keep waiting until their deadlines.
  void connection_lost() {
    std::vector<std::pair<Waiter, std::string>> failed;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        if (entry.drain_until) {
          it = entries_.erase(it);
          continue;
        }
        if (!entry.lost_text) {
          ++it;
          continue;
        }
        failed.emplace_back(std::move(entry.waiter), std::move(*entry.lost_text));
        it = entries_.erase(it);
      }
    }
    left();
    for (auto& [waiter, text] : failed) waiter.fail(std::move(text));
  }

  // The node answered with an error text, naming these ids (lower-case hyphenated): every
  // waiter whose rule the text meets fails with it.
  void node_error(const std::string& text, std::span<const std::string> named_ids) {
    std::vector<Waiter> failed;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.drain_until ||
            !node_error_fails(it->second.on_node_error, it->first, named_ids)) {
          ++it;
          continue;
        }
        failed.push_back(std::move(it->second.waiter));
        it = entries_.erase(it);
      }
    }
    if (!failed.empty()) left();
    for (Waiter& waiter : failed) waiter.fail(text);
  }

  // The node refused a request of `request_type` it does not know: every waiter of such a
  // request fails with the node's text.
  void request_refused(std::string_view request_type, const std::string& text) {
    std::vector<Waiter> failed;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.drain_until || it->second.request_type.empty() ||
            it->second.request_type != request_type) {
          ++it;
          continue;
        }
        failed.push_back(std::move(it->second.waiter));
        it = entries_.erase(it);
      }
    }
    if (!failed.empty()) left();
    for (Waiter& waiter : failed) waiter.fail(text);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::uint64_t ticket;
    Waiter waiter;
    Clock::time_point deadline;
    std::optional<std::string> lost_text;
    NodeErrorRule on_node_error;
    std::string request_type;  // what the request was; empty when unknown
    // Set once the waiter gave up after its request went out: its late reply is dropped.
    std::optional<Clock::time_point> drain_until;
  };

  // The waiter of `key`, taken out of the table; none when nobody waits.
  template <class Key>
  std::optional<Waiter> take(const Key& key) {
    std::optional<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return std::nullopt;
      // A late reply of a waiter that gave up is taken, and handed to nobody.
      if (!it->second.drain_until) waiter.emplace(std::move(it->second.waiter));
      entries_.erase(it);
    }
    left();
    return waiter;
  }

  // Called with the lock left.
  void left() const {
    if (on_entry_left_) on_entry_left_();
  }

  std::function<void()> on_entry_left_;
  mutable std::mutex mutex_;
  std::uint64_t next_ticket_ = 0;
  std::map<ReplyKey, Entry, ReplyKeyOrder> entries_;
};

}  // namespace korvel::node
