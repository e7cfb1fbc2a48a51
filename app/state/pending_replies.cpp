/*
 * Matches the node's answers to waiting commands through a table of senders. An entry leaves by
 * its reply, a withdrawal, a lost connection, a node error or a newer entry under its key. Senders
 * are moved out under the lock but called or dropped after it is released, so that what they run
 * can use the table again.
 */
#include "app/state/pending_replies.h"

#include <algorithm>
#include <vector>

namespace korvel::app {
namespace {

bool names(std::span<const std::string> ids, const std::string& key) {
  return std::find(ids.begin(), ids.end(), key) != ids.end();
}

}  // namespace

std::uint64_t PendingReplies::add(ReplyKey key, PendingSender sender,
                                  TaskClock::time_point deadline,
                                  std::optional<std::string> lost_text,
                                  NodeErrorRule on_node_error) {
  Entry replaced;
  std::lock_guard lock(mutex_);
  const std::uint64_t ticket = ++next_ticket_;
  Entry entry{ticket, std::move(sender), deadline, std::move(lost_text), on_node_error};
  // When the key is taken, try_emplace leaves its arguments unmoved, so `entry` is still whole for
  // the exchange below.
  auto [it, added] = entries_.try_emplace(std::move(key), std::move(entry));
  if (!added) {
    // The earlier sender goes with `replaced`, after the lock is left.
    replaced = std::exchange(it->second, std::move(entry));
  }
  return ticket;
}

// False means nobody waits under the key, as with a reply that comes after its wait was withdrawn.
bool PendingReplies::complete(const ReplyKey& key, PendingOutcome outcome) {
  PendingSender sender;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    sender = std::move(it->second.sender);
    entries_.erase(it);
  }
  sender(std::move(outcome));
  return true;
}

// The ticket protects a newer request: once ticket 2 has replaced ticket 1 under a key,
// withdrawing with 1 changes nothing.
void PendingReplies::withdraw(const ReplyKey& key, std::uint64_t ticket) {
  // Declared before the guard, so the sender is destroyed after the mutex is released.
  PendingSender taken;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.ticket != ticket) return;
  taken = std::move(it->second.sender);
  entries_.erase(it);
}

void PendingReplies::connection_lost() {
  std::vector<std::pair<PendingSender, std::string>> failed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      Entry& entry = it->second;
      // An entry without a text for a lost connection keeps waiting in the table.
      if (!entry.lost_text) {
        ++it;
        continue;
      }
      failed.emplace_back(std::move(entry.sender), std::move(*entry.lost_text));
      it = entries_.erase(it);
    }
  }
  for (auto& [sender, text] : failed) sender(std::move(text));
}

void PendingReplies::node_error(const std::string& text, std::span<const std::string> named_ids) {
  std::vector<PendingSender> failed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      bool fails = false;
      switch (it->second.on_node_error) {
        case NodeErrorRule::ignored:
          break;
        case NodeErrorRule::any:
          fails = true;
          break;
        case NodeErrorRule::unnamed:
          fails = named_ids.empty();
          break;
        case NodeErrorRule::unnamed_or_key:
          // If the error names only "a", the entry with id "a" fails, while id "b" and a tag key
          // "a" stay; if it names none, all three fail.
          fails = named_ids.empty() || (!it->first.by_tag && names(named_ids, it->first.text));
          break;
      }
      if (!fails) {
        ++it;
        continue;
      }
      failed.push_back(std::move(it->second.sender));
      it = entries_.erase(it);
    }
  }
  for (PendingSender& sender : failed) sender(text);
}

std::size_t PendingReplies::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace korvel::app
