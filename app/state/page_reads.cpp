#include "app/state/page_reads.h"

#include <algorithm>

namespace korvel::app {

std::optional<PageListItems> PageReads::read_by(const std::string& page,
                                                const std::string& list) const {
  std::lock_guard lock(mutex_);
  auto found = reads_.find({page, list});
  if (found == reads_.end()) return std::nullopt;
  return found->second.items;
}

void PageReads::remember(const std::string& page, const std::string& list, PageListItems items) {
  std::lock_guard lock(mutex_);
  reads_.insert_or_assign({page, list}, Read{++reads_made_, std::move(items)});
  if (reads_.size() <= kMostKept) return;
  auto oldest = std::min_element(reads_.begin(), reads_.end(), [](const auto& a, const auto& b) {
    return a.second.when < b.second.when;
  });
  reads_.erase(oldest);
}

}  // namespace korvel::app
