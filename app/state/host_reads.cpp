/*
 * Keeps two bounded maps under one lock, each with a queue of its keys in order of insertion; a
 * key in the map stands once in its queue, so both change together.
 */
#include "app/state/host_reads.h"

#include <algorithm>

namespace korvel::app {

void HostReads::listed(const std::string& host_path, Listed file) {
  std::lock_guard guard(lock_);
  // A path listed again takes the new identity but keeps its old place in the queue.
  if (listed_.insert_or_assign(host_path, file).second) listed_order_.push_back(host_path);
  while (listed_order_.size() > kMostListed) {
    listed_.erase(listed_order_.front());
    listed_order_.pop_front();
  }
}

std::optional<HostReads::Listed> HostReads::listed_file(const std::string& host_path) const {
  std::lock_guard guard(lock_);
  auto found = listed_.find(host_path);
  if (found == listed_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<const files::OpenFile> HostReads::reading(const std::string& upload,
                                                          const std::string& host_path) const {
  std::lock_guard guard(lock_);
  auto found = open_.find(Key{upload, host_path});
  return found == open_.end() ? nullptr : found->second;
}

void HostReads::keep_reading(const std::string& upload, const std::string& host_path,
                             std::shared_ptr<const files::OpenFile> file) {
  std::lock_guard guard(lock_);
  Key key{upload, host_path};
  if (open_.insert_or_assign(key, std::move(file)).second) open_order_.push_back(std::move(key));
  // A 65th key pushes out the one added first, however recently read; a reader still holding the
  // pointer keeps that file object alive.
  while (open_order_.size() > kMostOpen) {
    open_.erase(open_order_.front());
    open_order_.pop_front();
  }
}

void HostReads::done(const std::string& upload, const std::string& host_path) {
  std::lock_guard guard(lock_);
  const Key key{upload, host_path};
  // An evicted key has left the queue too, so without this return the erase below would be given
  // end().
  if (open_.erase(key) == 0) return;
  open_order_.erase(std::find(open_order_.begin(), open_order_.end(), key));
}

}  // namespace korvel::app
