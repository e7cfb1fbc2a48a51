#pragma once

// "profiles.toml": named connection defaults, so that commands against a node need no connection
// options. Profiles hold tokens, so the file is readable by its owner only and replaced whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::settings {

// One saved profile; every field is optional and absent means "not set".
struct Profile {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;  // a secret: never printed in clear
  std::optional<bool> tls;
  std::optional<std::vector<std::string>> nodes;  // "host:port", tried in order

  bool operator==(const Profile&) const = default;
};

// The whole file.
struct Profiles {
  std::optional<std::string> default_name;  // the TOML key "default"
  std::map<std::string, Profile> profiles;  // byte order of the names

  bool operator==(const Profiles&) const = default;
};

// The TOML text of the file; fails with the cause only (a text that is not UTF-8).
Result<std::string> profiles_to_toml(const Profiles& profiles);

// Reads the TOML text; unknown keys are ignored, a value of the wrong kind is an error (its cause).
Result<Profiles> parse_profiles_toml(std::string_view text);

// A missing file gives empty Profiles. Errors: "reading {path}: {cause}", "parsing {path}:
// {cause}".
Result<Profiles> load_profiles(const std::filesystem::path& path);

// Replaces the file (owner-only, atomically), creating its folder first. Errors: "creating
// {folder}: ...", "serializing profiles: ...", "writing {temporary}: ...", "replacing {path}: ...".
Status<> save_profiles(const Profiles& profiles, const std::filesystem::path& path);

// Loads the file, applies `change` and saves the result, all under the folder's settings lock, so
// that updates made at once by several programs are all kept. A failed load or change saves
// nothing; errors as load_profiles and save_profiles give them, or the lock's.
Status<> update_profiles(const std::filesystem::path& path,
                         const std::function<Status<>(Profiles&)>& change);

// The profile to connect with: the named one (error when it is not saved), else the default when
// it names a saved profile, else none.
Result<std::optional<Profile>> active_profile(const Profiles& profiles,
                                              std::optional<std::string_view> name);

// "profile '{name}' not found - run `korvel profile list` to see saved profiles"
Error profile_not_found_with_hint(std::string_view name);

}  // namespace korvel::settings
