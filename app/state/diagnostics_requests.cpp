#include "app/state/diagnostics_requests.h"

namespace korvel::app {

bool PendingRequestIds::admit(const std::string& id, std::size_t limit) {
  std::lock_guard guard(lock_);
  return ids_.size() < limit && ids_.insert(id).second;
}

bool PendingRequestIds::take(const std::string& id) {
  std::lock_guard guard(lock_);
  return ids_.erase(id) > 0;
}

bool DiagnosticsRequests::reserve_answer(std::size_t limit) {
  for (std::size_t seen = answers_in_flight_.load(); seen < limit;) {
    if (answers_in_flight_.compare_exchange_weak(seen, seen + 1)) return true;
  }
  return false;
}

}  // namespace korvel::app
