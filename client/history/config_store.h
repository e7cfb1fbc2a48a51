#pragma once

// The versions a node keeps of its config.toml, in "config-history" beside it: for each version
// "{at}-{n}.toml" (the text before a change, secrets sealed) and "{at}-{n}.json" (its metadata).
// The newest 100 versions of the last 180 days are kept.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/history/sealed_values.h"
#include "core/result/result.h"

namespace korvel::config_history {

enum class VersionAction { updated, restored, pre_update };
std::string_view version_action_tag(VersionAction action);   // "pre_update"
std::string_view version_action_name(VersionAction action);  // "PreUpdate"

struct VersionMeta {
  std::string id;
  std::int64_t at = 0;
  VersionAction action = VersionAction::updated;
  std::string actor;
  std::string reason;
  std::string summary;
};

Result<VersionMeta> version_meta_from_json(std::string_view text);
std::string version_meta_to_json(const VersionMeta& meta);

struct ConfigChange {
  std::string actor;
  std::string reason;
  VersionAction action = VersionAction::updated;
};

struct ConfigVersion {
  std::string name;  // the file id
  VersionMeta meta;
  std::filesystem::path path;  // the ".toml" file
};

// Where the store's warnings (unreadable metadata, failed pruning) go: the message and the fields
// path and error.
using WarningSink = std::function<void(std::string_view message, const std::filesystem::path& path,
                                       std::string_view error)>;

using FileWriter = std::function<Status<>(const std::filesystem::path&, std::string_view)>;

std::filesystem::path history_dir_for(const std::filesystem::path& config);

// The file id of the new version, none when the change needs none.
Result<std::optional<std::string>> record_config_version(
    const std::filesystem::path& config, std::string_view before, std::string_view after,
    const ConfigChange& change, const HistoryKeys& keys, std::int64_t at_ms,
    const FileWriter& write, const WarningSink& warn = {});

struct RestoredConfig {
  std::string text;
  std::vector<std::string> kept_current;  // secrets that stayed sealed
};
Result<RestoredConfig> restore_config_text(std::string_view version_text, std::string_view current,
                                           const std::optional<HistoryKeys>& keys,
                                           bool include_auth_tokens);

// Newest first; versions whose metadata cannot be read are skipped with a warning.
std::vector<ConfigVersion> list_config_versions_in_dir(const std::filesystem::path& dir,
                                                       const WarningSink& warn = {});
std::vector<ConfigVersion> list_config_versions(const std::filesystem::path& config,
                                                const WarningSink& warn = {});
std::optional<ConfigVersion> find_config_version(const std::filesystem::path& config,
                                                 std::string_view wanted,
                                                 const WarningSink& warn = {});
// Keeps the newest 100 versions of the last 180 days, and always `just_recorded` (a version name).
void prune_config_versions(const std::filesystem::path& dir, std::int64_t now_ms,
                           const WarningSink& warn = {}, std::string_view just_recorded = {});
std::string summarize_config_change(std::string_view before, std::string_view after);

// "data" beside a "config" folder (any case), else inside the config's folder.
Result<std::filesystem::path> config_data_dir(const std::filesystem::path& config);

struct PreUpdateDatabase {
  std::string version;
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
};
std::vector<PreUpdateDatabase> list_pre_update_databases(const std::filesystem::path& dir);

}  // namespace korvel::config_history
