#pragma once

// The replies a client waits for on one connection, in one table: each entry is keyed by the
// request id its command sent (or the id its reply carries), or by the reply's tag where the node
// answers without an id; each has its ticket (a wait that ends takes out only its own entry), the
// text it fails with when the connection goes away, and which of the node's error texts fail it.
//
// A key holds one request at a time: while one waits under it, or while the late reply of one that
// gave up after it was sent has yet to come, no other request may take it, so that no reply
// reaches a waiter it was not sent for. The table ends with its connection: every waiter fails
// then, and no entry is added after.
//
// What a waiter is stays the client's own: anything that can be completed with a reply or
// failed with a text. A waiter the table drops without either (the wait withdrew, the table went
// away) is destroyed unanswered, and its own end tells its wait that it was closed.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/node_error_words.h"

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

// Which of the node's error texts fail a waiting entry that the text does not address. An error
// naming the id of a request in the table answers that request alone; one naming the id of a
// request the connection issued lately, answered or not, concerns that request and fails no
// other.
enum class NodeErrorRule {
  ignored,         // none: the reply has an error message of its own, or none at all
  any,             // every one that names no request of the connection's
  unnamed,         // one that names no id
  unnamed_or_key,  // one that names no id (one naming the entry's key addresses it)
};

// How many of a connection's latest request ids (and ids its replies are matched by) the table
// remembers after their entries left, so that a late error naming one is known for its own.
inline constexpr std::size_t kRecentRequestIds = 4096;

// How many requests whose waiters gave up after they were sent the table keeps waiting for their
// late replies, so that none reaches another waiter of its key. Past it the oldest is forgotten,
// so that what a connection keeps follows what is alive, not how many requests timed out.
inline constexpr std::size_t kMostDrains = 1024;

// Whether a node's error text that addresses no request in the table, and names ids or not,
// fails an entry under `rule`.
bool unaddressed_error_fails(NodeErrorRule rule, bool names_some_id);

template <class W, class Message>
concept ReplyWaiter = std::move_constructible<W> &&
    requires(W& waiter, Message message, std::string text) {
  waiter.complete(std::move(message));
  waiter.fail(std::move(text));
};

// A waiter that tells the node's refusal (and its kind) from a lost connection; any other is
// failed with the refusal's text alone.
template <class W>
concept RefusalWaiter = requires(W& waiter, std::string text, protocol::NodeRefusalKind kind) {
  waiter.refused(std::move(text), kind);
};

template <class Message, ReplyWaiter<Message> Waiter>
class PendingReplyTable {
 public:
  // `lost_text` is what a waiter that declares no text of its own fails with when the connection
  // goes away. `on_entry_left` is called, outside the lock, each time an entry leaves the table
  // (or its waiter leaves it to drain), so that a request waiting for its key's turn may look
  // again.
  explicit PendingReplyTable(std::string lost_text, std::function<void()> on_entry_left = {})
      : lost_text_(std::move(lost_text)), on_entry_left_(std::move(on_entry_left)) {}
  PendingReplyTable(const PendingReplyTable&) = delete;
  PendingReplyTable& operator=(const PendingReplyTable&) = delete;

  // Whether a message that comes under an entry's key is about the entry's request; none takes
  // every one.
  using Accepts = std::function<bool(const Message&)>;

  // Adds a waiter under `key` and answers its ticket; none while another request holds the key
  // or once the connection has gone away (see closed()).
  std::optional<std::uint64_t> add(ReplyKey key, Waiter waiter,
                                   std::optional<std::string> lost_text,
                                   NodeErrorRule on_node_error, std::string request_type = {},
                                   Accepts accepts = {}) {
    std::lock_guard lock(mutex_);
    if (closed_ || entries_.contains(key)) return std::nullopt;
    if (!key.by_tag) remember(key.text);
    const std::uint64_t ticket = ++next_ticket_;
    entries_.emplace(std::move(key),
                     Entry{ticket, std::move(waiter), std::move(lost_text), on_node_error,
                           std::move(request_type), std::move(accepts)});
    return ticket;
  }

  // Hands the reply to the waiter of `key`; false when none waits, or when the reply is about
  // another subject than the waiter's request (it stays). The late reply of a waiter that gave
  // up is taken, and answers nobody.
  bool answer(const ReplyKey& key, Message message) {
    auto waiter =
        take_if(key, [&](const Entry& entry) { return !entry.accepts || entry.accepts(message); });
    if (!waiter) return false;
    waiter->complete(std::move(message));
    return true;
  }
  // Fails the waiter of `key` with `text`; false when none waits.
  bool fail(const ReplyKey& key, std::string text) {
    auto waiter = take(key);
    if (!waiter) return false;
    refuse(*waiter, std::move(text));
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
      if (it->second.waiter) {
        const auto& type = it->second.request_type;
        if (std::find(request_types.begin(), request_types.end(), type) == request_types.end()) {
          return false;
        }
        waiter = std::move(it->second.waiter);
      }
      entries_.erase(it);
    }
    left();
    if (!waiter) return false;
    refuse(*waiter, std::move(text));
    return true;
  }
  // Answers the waiter of the reply tag with what `make` gives, made only when one waits (and
  // is about the waiter's request, where its entry tests that).
  template <class Make>
  bool answer_tag(std::string_view tag, Make make) {
    std::optional<Message> made;
    auto waiter = take_if(tag, [&](const Entry& entry) {
      if (!entry.accepts) return true;
      made.emplace(make());
      return entry.accepts(*made);
    });
    if (!waiter) return false;
    waiter->complete(made ? std::move(*made) : Message(make()));
    return true;
  }

  // Takes the entry of `ticket` out, whether it waits or drains.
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
  // late reply comes (and is dropped) or the connection goes away, or until kMostDrains later
  // requests gave up after it (the oldest drain is the one forgotten).
  void withdraw_sent(const ReplyKey& key, std::uint64_t ticket) {
    std::optional<Waiter> taken;  // dropped after the lock is left
    std::optional<Entry> forgotten;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end() || it->second.ticket != ticket || !it->second.waiter) return;
      taken = std::move(it->second.waiter);
      it->second.waiter.reset();
      drains_.push_back(Drain{key, ticket});
      if (drains_.size() > kMostDrains) {
        forgotten = forget_drain(drains_.front());
        drains_.pop_front();
      }
    }
    left();
  }

  // The connection went away: every waiter fails, once, with its own lost-connection text (the
  // table's without one), or with `instead` when given; the drains end, and no entry is added
  // any more.
  void connection_lost(std::optional<std::string> instead = std::nullopt) {
    std::vector<std::pair<Waiter, std::string>> failed;
    {
      std::lock_guard lock(mutex_);
      if (!closed_) closed_with_ = instead;
      closed_ = true;
      for (auto& [key, entry] : entries_) {
        if (!entry.waiter) continue;
        std::string text = instead ? *instead : entry.lost_text.value_or(lost_text_);
        failed.emplace_back(std::move(*entry.waiter), std::move(text));
      }
      entries_.clear();
      drains_.clear();
    }
    left();
    for (auto& [waiter, text] : failed) waiter.fail(std::move(text));
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // The text the table was closed with in place of the lost-connection texts, when it was.
  std::optional<std::string> closed_with() const {
    std::lock_guard lock(mutex_);
    return closed_with_;
  }

  // A request the connection sent without waiting for its reply carried `id`: an error naming it
  // is about that request (see node_error).
  void note_issued(std::string_view id) {
    if (id.empty()) return;
    std::lock_guard lock(mutex_);
    remember(std::string(id));
  }

  // The node answered with an error text, naming these ids (lower-case hyphenated, read from
  // its whole text, `whole_text`). A text that names the key of a request in the table answers
  // those requests alone (a drained one is taken); one that names a request the connection issued
  // lately (by a UUID, or by an id of another form standing in the text as a word of its own)
  // concerns that one and fails nobody else; any other fails every waiter whose rule it meets, and
  // ends every drain whose rule it meets, as it would have failed the waiter.
  // `kind` is what the whole text was told to be where it was read.
  void node_error(const std::string& text, std::span<const std::string> named_ids,
                  std::string_view whole_text = {},
                  protocol::NodeRefusalKind kind = protocol::NodeRefusalKind::plain) {
    std::vector<Waiter> failed;
    bool any_left = false;
    {
      std::lock_guard lock(mutex_);
      bool addressed = names_recent_word(whole_text);
      for (const std::string& id : named_ids) {
        if (recent_ids_.contains(id)) addressed = true;
        auto it = entries_.find(ReplyKey::id(id));
        if (it == entries_.end()) continue;
        addressed = true;
        if (it->second.waiter) failed.push_back(std::move(*it->second.waiter));
        entries_.erase(it);
        any_left = true;
      }
      for (auto it = entries_.begin(); !addressed && it != entries_.end();) {
        if (!unaddressed_error_fails(it->second.on_node_error, !named_ids.empty())) {
          ++it;
          continue;
        }
        if (it->second.waiter) failed.push_back(std::move(*it->second.waiter));
        it = entries_.erase(it);
        any_left = true;
      }
    }
    if (any_left) left();
    for (Waiter& waiter : failed) refuse(waiter, text, kind);
  }

  // The node refused a request of `request_type` it does not know: every waiter of such a
  // request fails with the node's text, and the drains of such requests end (no other answer
  // comes).
  void request_refused(std::string_view request_type, const std::string& text) {
    std::vector<Waiter> failed;
    bool any_left = false;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.request_type.empty() || it->second.request_type != request_type) {
          ++it;
          continue;
        }
        if (it->second.waiter) failed.push_back(std::move(*it->second.waiter));
        it = entries_.erase(it);
        any_left = true;
      }
    }
    if (any_left) left();
    for (Waiter& waiter : failed) refuse(waiter, text);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::uint64_t ticket;
    // None once the waiter gave up after its request went out: its late reply is dropped.
    std::optional<Waiter> waiter;
    std::optional<std::string> lost_text;
    NodeErrorRule on_node_error;
    std::string request_type;  // what the request was; empty when unknown
    Accepts accepts;           // none: every message under its key
  };

  // A request whose waiter gave up after it was sent, in the order they gave up. One whose
  // entry has left since (its late reply came, or an error ended it) is passed over.
  struct Drain {
    ReplyKey key;
    std::uint64_t ticket;
  };

  // Takes out the entry of `drain` when it still drains. Called with the lock held; the entry is
  // handed back to be dropped after the lock is left.
  std::optional<Entry> forget_drain(const Drain& drain) {
    auto it = entries_.find(drain.key);
    if (it == entries_.end() || it->second.ticket != drain.ticket || it->second.waiter) {
      return std::nullopt;
    }
    std::optional<Entry> entry(std::move(it->second));
    entries_.erase(it);
    return entry;
  }

  static void refuse(Waiter& waiter, std::string text,
                     protocol::NodeRefusalKind kind = protocol::NodeRefusalKind::plain) {
    if constexpr (RefusalWaiter<Waiter>) {
      waiter.refused(std::move(text), kind);
    } else {
      waiter.fail(std::move(text));
    }
  }

  // The waiter of `key`, taken out of the table; none when nobody waits.
  template <class Key>
  std::optional<Waiter> take(const Key& key) {
    return take_if(key, [](const Entry&) { return true; });
  }

  // The same, when `accepted` holds for its entry (tested under the lock).
  template <class Key, class Test>
  std::optional<Waiter> take_if(const Key& key, Test accepted) {
    std::optional<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end() || !accepted(it->second)) return std::nullopt;
      waiter = std::move(it->second.waiter);
      entries_.erase(it);
    }
    left();
    return waiter;
  }

  // Whether a word of `text` (a run of letters, digits, '-', '_' and '.', without a closing '.')
  // is a recent id. Called with the lock held.
  bool names_recent_word(std::string_view text) const {
    auto in_word = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '-' || c == '_' || c == '.';
    };
    if (recent_ids_.empty()) return false;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && !in_word(text[i])) ++i;
      const std::size_t start = i;
      while (i < text.size() && in_word(text[i])) ++i;
      std::string_view word = text.substr(start, i - start);
      while (!word.empty() && word.back() == '.') word.remove_suffix(1);
      if (!word.empty() && recent_ids_.contains(word)) return true;
    }
    return false;
  }

  // Keeps `id` among the latest ids issued, forgetting the oldest past the bound. Called with
  // the lock held.
  void remember(const std::string& id) {
    if (!recent_ids_.insert(id).second) return;
    recent_order_.push_back(id);
    if (recent_order_.size() > kRecentRequestIds) {
      recent_ids_.erase(recent_order_.front());
      recent_order_.pop_front();
    }
  }

  // Called with the lock left.
  void left() const {
    if (on_entry_left_) on_entry_left_();
  }

  const std::string lost_text_;
  std::function<void()> on_entry_left_;
  mutable std::mutex mutex_;
  std::uint64_t next_ticket_ = 0;
  bool closed_ = false;
  std::optional<std::string> closed_with_;
  std::map<ReplyKey, Entry, ReplyKeyOrder> entries_;
  std::deque<Drain> drains_;  // at most kMostDrains
  std::set<std::string, std::less<>> recent_ids_;
  std::deque<std::string> recent_order_;
};

}  // namespace korvel::node
