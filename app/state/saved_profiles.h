#pragma once

// The connection profiles as the profiles file holds them, read once at start and again when the
// set-up hook learns the shell's configuration folder, and again when the list is asked for once
// the file has changed (another instance of the account saved it); every change is written to the
// file first.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/stores/profiles.h"
#include "app/stores/store_file_stamp.h"

namespace korvel::app {

class SavedProfiles {
 public:
  explicit SavedProfiles(LoadedProfiles read)
      : list_(std::move(read.profiles)), not_read_(std::move(read.not_read)) {}
  SavedProfiles(const SavedProfiles&) = delete;
  SavedProfiles& operator=(const SavedProfiles&) = delete;

  std::vector<ConnectionProfile> list() const;
  std::optional<ConnectionProfile> find(const std::string& name) const;
  // The relay of the first node entry with that tunnel endpoint (in the named profile only when
  // a name is given).
  std::optional<std::string> relay_url_for_endpoint(
      const std::string& endpoint_id, const std::optional<std::string>& profile_name) const;
  // The list as the file now holds it, written by this program (the file's stamp after the
  // write, when it was had).
  void replace(std::vector<ConnectionProfile> profiles,
               std::optional<StoreFileStamp> written = std::nullopt);
  // The list as a read found it, with the refusal of a file that was not read (and the stamp of
  // the file, looked at before the read, when it was had).
  void replace_as_read(LoadedProfiles read, std::optional<StoreFileStamp> read_from = std::nullopt);
  // Why the file was not read at the last read, while nothing was written since.
  std::optional<std::string> not_read() const;

  // What a fresh read of the file starts from: the list's version, and the stamp of the file it
  // was read from (none once this program wrote the file, or when it was never read by stamp).
  struct Version {
    std::uint64_t generation = 0;
    std::optional<StoreFileStamp> read_from;
  };
  Version version() const;
  // The list as a read begun at `since` found it, in the file of `stamp` (none: a file to read
  // again at the next look). A list replaced meanwhile (a change this program wrote) is newer
  // and stays.
  void replace_as_read_since(const Version& since, std::optional<StoreFileStamp> stamp,
                             LoadedProfiles read);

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
  std::optional<std::string> not_read_;
  std::uint64_t generation_ = 0;
  std::optional<StoreFileStamp> read_from_;
};

}  // namespace korvel::app
