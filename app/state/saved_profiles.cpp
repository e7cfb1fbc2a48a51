/*
 * Answers with copies taken under a shared lock and swaps the whole list under an exclusive one,
 * so a reader gets the list from before or after a swap. Each swap here raises the generation. A
 * look at the file takes version() first, reads with no lock held here, then offers its result to
 * replace_as_read_since.
 */
#include "app/state/saved_profiles.h"

namespace korvel::app {

std::vector<ConnectionProfile> SavedProfiles::list() const {
  std::shared_lock lock(lock_);
  return list_;
}

std::optional<ConnectionProfile> SavedProfiles::find(const std::string& name) const {
  std::shared_lock lock(lock_);
  for (const ConnectionProfile& profile : list_) {
    if (profile.name == name) return profile;
  }
  return std::nullopt;
}

std::optional<std::string> SavedProfiles::relay_url_for_endpoint(
    const std::string& endpoint_id, const std::optional<std::string>& profile_name) const {
  std::shared_lock lock(lock_);
  for (const ConnectionProfile& profile : list_) {
    if (profile_name && profile.name != *profile_name) continue;
    for (const NodeEntry& node : profile.nodes) {
      // The first matching node ends the search whatever its relay holds; later entries for that
      // endpoint are not tried.
      if (node.iroh_endpoint_id == endpoint_id) return node.iroh_relay_url;
    }
  }
  return std::nullopt;
}

void SavedProfiles::replace(std::vector<ConnectionProfile> profiles,
                            std::optional<StoreFileStamp> written) {
  std::unique_lock lock(lock_);
  list_ = std::move(profiles);
  not_read_.reset();
  ++generation_;
  // Without a stamp the next look has nothing to compare with, so it reads the file again even if
  // unchanged.
  read_from_ = std::move(written);
}

void SavedProfiles::replace_as_read(LoadedProfiles read, std::optional<StoreFileStamp> read_from) {
  std::unique_lock lock(lock_);
  list_ = std::move(read.profiles);
  not_read_ = std::move(read.not_read);
  ++generation_;
  read_from_ = std::move(read_from);
}

SavedProfiles::Version SavedProfiles::version() const {
  std::shared_lock lock(lock_);
  return {generation_, read_from_};
}

void SavedProfiles::replace_as_read_since(const Version& since, std::optional<StoreFileStamp> stamp,
                                          LoadedProfiles read) {
  std::unique_lock lock(lock_);
  // A look begun at generation 4 is dropped when a save has made it 5, since its read may predate
  // that save.
  if (generation_ != since.generation) return;
  list_ = std::move(read.profiles);
  not_read_ = std::move(read.not_read);
  ++generation_;
  read_from_ = std::move(stamp);
}

std::optional<std::string> SavedProfiles::not_read() const {
  std::shared_lock lock(lock_);
  return not_read_;
}

}  // namespace korvel::app
