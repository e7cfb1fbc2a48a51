/*
 * Keeps page reads and the instance's first finds in one bounded map, the latter with kInstance in
 * place of the page. Storing gives an entry a new, higher number, which decides what is forgotten;
 * looking it up does not renew it.
 */
#include "app/state/page_reads.h"

#include <algorithm>

namespace korvel::app {
namespace {

// The page name the instance's first finds are kept under: no window's label is empty.
const std::string kInstance;

}  // namespace

std::optional<PageListItems> PageReads::read_by(const std::string& page,
                                                const std::string& list) const {
  std::lock_guard lock(mutex_);
  auto found = reads_.find({page, list});
  if (found == reads_.end()) return std::nullopt;
  return found->second.items;
}

void PageReads::remember(const std::string& page, const std::string& list, PageListItems items) {
  std::lock_guard lock(mutex_);
  keep({page, list}, std::move(items));
}

std::optional<PageListItems> PageReads::first_found(const std::string& list) const {
  return read_by(kInstance, list);
}

void PageReads::found(const std::string& list, PageListItems items) {
  std::lock_guard lock(mutex_);
  // Check and store share one lock, since `keep` would overwrite a first find.
  if (!reads_.contains({kInstance, list})) keep({kInstance, list}, std::move(items));
}

// The caller must hold `mutex_`, which cannot be locked twice.
void PageReads::keep(std::pair<std::string, std::string> key, PageListItems items) {
  reads_.insert_or_assign(std::move(key), Read{++reads_made_, std::move(items)});
  if (reads_.size() <= kMostKept) return;
  auto oldest = std::min_element(reads_.begin(), reads_.end(), [](const auto& a, const auto& b) {
    return a.second.when < b.second.when;
  });
  // The entry just stored has the highest number, so it is not the one dropped.
  reads_.erase(oldest);
}

}  // namespace korvel::app
