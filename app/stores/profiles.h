#pragma once

// The saved connection profiles ("profiles.json"): read tolerantly (three generations of the
// layout, broken entries dropped one by one), written whole, indented, owner-only and atomically.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/stores/store_file_stamp.h"
#include "app/stores/store_folder.h"
#include "core/result/result.h"
#include "core/threads/named_path_calls.h"
#include "protocol/app_files.h"
#include "protocol/json/value.h"

namespace korvel::app {

class AppLog;

using proto::ConnectionProfile;
using proto::NodeEntry;

// 64 characters, each 0-9 or a-f.
bool is_node_identity(std::string_view text);

// One element of the file; none when it is no profile. `log` receives the malformed-pin warning.
std::optional<ConnectionProfile> connection_profile_from_json(const json::Value& value,
                                                              AppLog* log);
std::optional<NodeEntry> node_entry_from_json(const json::Value& value, AppLog* log);

// The profiles in the text of a profiles file; an empty list for anything that is not an array.
std::vector<ConnectionProfile> profiles_from_text(std::string_view text, AppLog* log);
// What the profiles file holds. `unreadable` when a file stands there that is no profile list
// (broken, not text, too large, not a regular file, or not this account's own): it must not be
// replaced without being kept. `failure` when the file could not be opened or read at all (too
// many open files, an I/O error): it is left alone and nothing may be written over it.
// `refused` says why a file standing there was not read (another account's, in a folder another
// account may change, not a regular file, or `failure`), for the user to hear: text that is no
// profile list is not a refusal.
struct ProfilesFileRead {
  std::vector<ConnectionProfile> profiles;
  bool unreadable = false;
  std::optional<Error> failure;
  std::optional<Error> refused;
  std::optional<Error> damage;  // why an unreadable file is not read
};
ProfilesFileRead read_profiles_file(const std::filesystem::path& path, AppLog* log);
// Never fails: a missing or unreadable file gives an empty list (one that could not be read at
// all is left as it is, and `log` hears why), and a refused one the words of its refusal:
// "the saved profiles {path} were not read: {why}".
struct LoadedProfiles {
  std::vector<ConnectionProfile> profiles;
  std::optional<std::string> not_read;
};
LoadedProfiles load_connection_profiles(const std::filesystem::path& path, AppLog* log);
// "the saved profiles {path} were not read: {why}": the list's refusal the page is answered.
std::string saved_profiles_not_read(const std::filesystem::path& path, const Error& why);

// The list as the file holds it (indented) or as the front end receives it (compact).
std::string profiles_text(const std::vector<ConnectionProfile>& profiles, bool pretty);

// Error: "failed to save profiles to {path}: {cause}".
Status<> write_profiles_file(const std::filesystem::path& path,
                             const std::vector<ConnectionProfile>& profiles);

// One change to the saved profiles, made in this program's turn at the store folder and under its
// lock, on the list the file holds now (another program may have changed it), and written whole,
// all through `calls` (store_calls.h: the folder may not answer). A file that cannot be read is
// moved aside ("profiles.json.unreadable-<seconds>") first. Answers the list as written; errors:
// "failed to save profiles to {path}: {cause}", or the change's own error. `change` runs on the
// call's thread, which may outlive the caller: it owns what it captures. `written`, when given, is
// called with the list as written while the turn is held, so that a list taken there follows the
// order in which this program's changes reached the file.
using ProfilesChange = std::function<Status<>(std::vector<ConnectionProfile>&)>;
// The list as written, and the stamp of the file it was written to (none when the look at it
// after the write failed), so that a later look at the file tells this write from another's.
using ProfilesWritten = std::function<void(const std::vector<ConnectionProfile>&,
                                           const std::optional<StoreFileStamp>&)>;
Result<std::vector<ConnectionProfile>> update_profiles_file(
    WaitingCommandScope& scope, NamedPathCalls& calls, const std::filesystem::path& path,
    ProfilesChange change, StoreFolderTurns& turns, const ProfilesWritten& written = {});

// The legacy address list of a profile from the front end becomes nodes of its own: each address
// that no node names already is a node of that address, after the nodes it has. The list is then
// empty, so that no address is kept in two places.
void move_legacy_addresses(ConnectionProfile& profile);

}  // namespace korvel::app
