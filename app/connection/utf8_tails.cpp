#include "app/connection/utf8_tails.h"

#include <utility>

namespace korvel::app::conn {

std::string Utf8Tails::take(const json::Uuid& session) {
  auto held = tails_.find(session);
  if (held == tails_.end()) return {};
  std::string bytes = std::move(held->second.bytes);
  oldest_first_.erase(held->second.age);
  tails_.erase(held);
  return bytes;
}

void Utf8Tails::keep(const json::Uuid& session, std::string tail) {
  forget(session);
  if (tail.empty() || cap_ == 0) return;
  if (tails_.size() >= cap_) forget(oldest_first_.front());
  oldest_first_.push_back(session);
  tails_.emplace(session, Held{std::move(tail), std::prev(oldest_first_.end())});
}

void Utf8Tails::forget(const json::Uuid& session) {
  auto held = tails_.find(session);
  if (held == tails_.end()) return;
  oldest_first_.erase(held->second.age);
  tails_.erase(held);
}

}  // namespace korvel::app::conn
