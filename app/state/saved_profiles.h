#pragma once

// The connection profiles as the profiles file holds them, read once at start and again when the
// set-up hook learns the shell's configuration folder; every change is written to the file first.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/stores/profiles.h"

namespace korvel::app {

class SavedProfiles {
 public:
  explicit SavedProfiles(std::vector<ConnectionProfile> profiles) : list_(std::move(profiles)) {}
  SavedProfiles(const SavedProfiles&) = delete;
  SavedProfiles& operator=(const SavedProfiles&) = delete;

  std::vector<ConnectionProfile> list() const;
  std::optional<ConnectionProfile> find(const std::string& name) const;
  // The relay of the first node entry with that tunnel endpoint (in the named profile only when
  // a name is given).
  std::optional<std::string> relay_url_for_endpoint(
      const std::string& endpoint_id, const std::optional<std::string>& profile_name) const;
  void replace(std::vector<ConnectionProfile> profiles);

  // Runs `change` on the list with every other reader and writer held off; `change` must not
  // wait (a change of the file takes its list through `replace` under the folder's lock).
  template <class Change>
  decltype(auto) change(Change&& change) {
    std::unique_lock lock(lock_);
    return std::forward<Change>(change)(list_);
  }

 private:
  mutable std::shared_mutex lock_;
  std::vector<ConnectionProfile> list_;
};

}  // namespace korvel::app
