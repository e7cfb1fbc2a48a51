#include "client/history/offline_history.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ostream>
#include <utility>
#include <vector>

#include "client/history/config_store.h"
#include "client/history/database_log.h"
#include "core/civil_time.h"
#include "core/files/durable_copy.h"
#include "core/files/entry_status.h"
#include "core/files/file_set.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_turn.h"
#include "core/files/named_path_forms.h"
#include "core/files/path_text.h"
#include "core/files/run_identity.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/store_turn.h"
#include "core/result/result_try.h"
#include "core/text/base64.h"
#include "core/text/terminal_text.h"
#include "core/text_trim.h"
#include "core/toml/toml_read.h"
#include "platform/local_time.h"
#include "protocol/json/value.h"

namespace korvel::config_history {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNeedsOffline =
    "this command reads and writes the local files, not the daemon: pass --offline";

// The database files the node keeps beside each other: the main file and its journals.
constexpr std::array<std::string_view, 4> kDatabaseSuffixes{"", "-wal", "-shm", "-journal"};

fs::path with_suffix(fs::path path, std::string_view suffix) {
  path += suffix;
  return path;
}

// The database at `target` as one set: what a restore replaces and keeps aside whole, in a folder
// "{target}.before-restore" (then "-2", "-3", … once one is there).
Result<files::FileSet> database_set(const fs::path& target) {
  const std::string name = files::path_utf8(target.filename());
  KORVEL_ASSIGN_OR_RETURN(files::Name main, files::Name::of(name));
  files::FileSet set{
      std::move(main), {}, name + ".before-restore", &files::uses::kNodeStateFolderMade};
  for (std::string_view suffix : kDatabaseSuffixes) {
    if (suffix.empty()) continue;
    KORVEL_ASSIGN_OR_RETURN(files::Name companion, files::Name::of(name + std::string(suffix)));
    set.companions.push_back(std::move(companion));
  }
  return set;
}

// "{target}.restoring-{run}": the copy this run writes beside the target, the run its process's
// id and start ("{pid}-{start}"; an earlier release's the id alone). A name of the run's own, so
// that no run ever removes another's copy.
fs::path stage_path(const fs::path& target, const files::RunIdentity& run) {
  return with_suffix(target, ".restoring-" + files::run_text(run));
}

// The run of a stage, when `name` is "{target}.restoring-{run}".
std::optional<files::RunIdentity> stage_owner(std::string_view name, std::string_view target_name) {
  const std::string prefix = std::string(target_name) + ".restoring-";
  if (!name.starts_with(prefix)) return std::nullopt;
  return files::run_of_text(name.substr(prefix.size()));
}

// The stages of runs that no longer run (a killed restore's), and one of an earlier process that
// had this one's id.
void remove_ended_stages(const fs::path& target) {
  auto folder = files::Folder::open(target.parent_path(), files::uses::kNodeStateFolder);
  auto names = folder ? folder->list() : Result<std::vector<std::string>>(folder.error());
  if (!names) return;
  const std::string target_name = files::path_utf8(target.filename());
  for (const std::string& entry : *names) {
    const auto run = stage_owner(entry, target_name);
    if (!run || (run->pid != files::this_process() && !files::run_has_ended(*run))) continue;
    if (auto name = files::Name::of(entry)) (void)folder->remove(*name);
  }
}

// How long a fold waits for a database another process holds: none should (the daemon is
// stopped), and a stuck one is said in words.
constexpr std::chrono::seconds kFoldBusyBound{5};

// Puts `copy` in place of the database at `target`: the current database's journals are folded
// into its main file (so that the main file alone is the whole old database); the copy is written
// whole and flushed beside the target; then the current files get second names as one set
// in a folder of their own and the copy is renamed over the target's name in one step
// (file_set.h): the name holds a whole database, old or new, at every step. A restore a run
// before left cut short is finished first, and said. A failure before the copy is in place puts
// back what was moved and removes the copy; so does the end of the command (`stop` readable)
// while the copy is written. A current database that cannot be read with its journals (a damaged
// one: what a restore is for) is moved aside as it is, and said.
Result<std::string> restore_database(const fs::path& copy, const fs::path& target,
                                     files::StopToken stop, std::ostream& out, std::ostream& err) {
  KORVEL_ASSIGN_OR_RETURN(const files::FileSet set, database_set(target));
  KORVEL_ASSIGN_OR_RETURN(const files::Folder folder,
                          files::Folder::open(target.parent_path(), files::uses::kNodeStateFolder));
  KORVEL_ASSIGN_OR_RETURN(const auto finished, files::complete_file_set_change(folder, set));
  if (finished) {
    out << fmt::format("Finished a restore that was cut short: the database it replaced is in {}\n",
                       *finished)
        << std::flush;
  }
  // The caller holds the folder's turn: a stage of a run that is gone is that killed run's.
  remove_ended_stages(target);
  auto folded = fold_database_journals(target, kFoldBusyBound);
  if (!folded) {
    return Error{fmt::format("folding the journals of {} into it before it is moved aside",
                             files::path_utf8(target)),
                 folded.error().full_text()};
  }
  if (folded->kind == Folded::Kind::damaged) {
    err << fmt::format("warning: SQLite reads no database at {} ({}): it is kept aside as it is\n",
                       files::path_utf8(target), terminal_safe_text(folded->damage))
        << std::flush;
  }
  const fs::path partial = stage_path(target, files::this_run());
  if (auto copied = files::copy_file_durably(copy, partial, stop); !copied) {
    // Said of the database, never of the stage this run made beside it (removed with the failure).
    return Error{fmt::format("copying {} to {}", files::path_utf8(copy), files::path_utf8(target)),
                 copied.error().message};
  }
  KORVEL_ASSIGN_OR_RETURN(const files::Name stage,
                          files::Name::of(files::path_utf8(partial.filename())));
  auto replaced = files::replace_file_set(folder, set, stage);
  if (!replaced) {
    return Error{fmt::format("copying {} to {}", files::path_utf8(copy), files::path_utf8(target)),
                 replaced.error().full_text()};
  }
  return std::move(*replaced);
}

Result<fs::path> config_path(const std::optional<fs::path>& given, const OfflineIo& io) {
  if (!given) return io.default_config();
  // Refused in words before anything is made for it: a share's or a pipe's root is no folder.
  if (auto refusal = files::named_path_form_refusal(files::path_utf8(*given),
                                                    files::this_systems_path_forms())) {
    return make_error(std::move(*refusal));
  }
  return *given;
}

Error settings_not_there(const fs::path& config) {
  return Error{fmt::format("reading {}", files::path_utf8(config)),
               "No such file or directory (os error 2)"};
}

// Whether the settings' folder, or one above it, is not there: the first folder on the way up
// that answers tells. Nothing is made for settings that are not there, neither folders nor a lock.
bool settings_folder_missing(const fs::path& config) {
  for (fs::path at = config.parent_path(); at.has_relative_path(); at = at.parent_path()) {
    const auto status = files::status_at(at, files::uses::kUserNamedFolder);
    if (status) return !status->has_value();
  }
  return false;
}

Result<fs::path> resolve_node_data_dir(const std::optional<fs::path>& data_dir,
                                       const std::optional<fs::path>& config_given,
                                       const fs::path& config, const OfflineIo& io) {
  if (data_dir) return *data_dir;
  if (config_given) return config_data_dir(config);
  auto standard = io.default_data_dir();
  if (!standard) return make_error("could not determine the Korvel data directory");
  return *standard;
}

// Warnings of the store, in the program's log form on standard error.
WarningSink warnings_to(std::ostream& err) {
  return [&err](std::string_view message, const fs::path& path, std::string_view error) {
    err << fmt::format("WARN {} path={:?} error={:?}\n", message, files::path_utf8(path),
                       std::string(error))
        << std::flush;
  };
}

std::string local_minute(std::int64_t at_ms) {
  if (at_ms < 0 && at_ms % 1000 != 0) return "";
  const auto local = platform::local_time_at(at_ms / 1000);
  if (!local) return "";
  return civil_minutes_text(local->civil);
}

Result<std::string> read_whole(const files::StoreEntry& store, const fs::path& path) {
  auto text = files::read_store_text(store, path);
  if (!text)
    return with_context(fmt::format("reading {}", files::path_utf8(path)), text.error().error);
  if (!*text) {
    return Error{fmt::format("reading {}", files::path_utf8(path)),
                 "No such file or directory (os error 2)"};
  }
  return std::move(**text);
}

// The file's text, when it is TOML; the errors name the file.
Result<std::string> read_toml(const files::StoreEntry& store, const fs::path& path) {
  KORVEL_ASSIGN_OR_RETURN(auto text, read_whole(store, path));
  if (auto valid = toml_io::parse_toml(text); !valid) {
    return with_context(fmt::format("{} is not TOML", files::path_utf8(path)), valid.error());
  }
  return text;
}

// A version's sealed text and its metadata, each by its own store.
Status<> write_version_file(const fs::path& path, std::string_view text) {
  auto written =
      files::write_store_text(path.extension() == ".json" ? files::stores::kConfigVersionMeta
                                                          : files::stores::kConfigVersion,
                              path, text);
  if (!written) return std::move(written.error().error);
  return Unit{};
}

}  // namespace

Result<std::optional<std::array<std::uint8_t, 32>>> load_history_key(const fs::path& path) {
  auto text = files::read_store_text(files::stores::kHistoryKey, path);
  if (!text)
    return with_context(fmt::format("reading {}", files::path_utf8(path)), text.error().error);
  if (!*text) return std::optional<std::array<std::uint8_t, 32>>{};
  auto bytes = base64_decode(trim_white_space(**text));
  if (!bytes)
    return with_context(fmt::format("{} is not base64", files::path_utf8(path)), bytes.error());
  if (bytes->size() != 32)
    return make_error(fmt::format("{} must hold 32 bytes", files::path_utf8(path)));
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return std::optional(key);
}

Status<> run_offline_config_list(const ListOptions& options, const OfflineIo& io) {
  if (!options.offline) return make_error(std::string(kNeedsOffline));
  KORVEL_ASSIGN_OR_RETURN(auto config, config_path(options.config, io));
  const auto versions = list_config_versions(config, warnings_to(io.err));
  KORVEL_ASSIGN_OR_RETURN(auto data,
                          resolve_node_data_dir(std::nullopt, options.config, config, io));
  const fs::path pre_update = data / "pre-update";
  const auto copies = list_pre_update_databases(pre_update);
  if (options.json) {
    json::Array version_list;
    for (const auto& version : versions) {
      json::Object entry;
      entry.insert("name", json::Value(version.name));
      entry.insert("id", json::Value(version.meta.id));
      entry.insert("at", json::Value(version.meta.at));
      entry.insert("action", json::Value(version_action_tag(version.meta.action)));
      entry.insert("actor", json::Value(version.meta.actor));
      entry.insert("reason", json::Value(version.meta.reason));
      entry.insert("summary", json::Value(version.meta.summary));
      version_list.emplace_back(std::move(entry));
    }
    json::Array copy_list;
    for (const auto& copy : copies) {
      json::Object entry;
      entry.insert("version", json::Value(copy.version));
      entry.insert("path", json::Value(files::path_utf8(copy.path)));
      copy_list.emplace_back(std::move(entry));
    }
    json::Object listing;
    listing.insert("config", json::Value(files::path_utf8(config)));
    listing.insert("pre_update_databases", json::Value(std::move(copy_list)));
    listing.insert("versions", json::Value(std::move(version_list)));
    io.out << json::to_pretty(json::Value(std::move(listing))) << "\n" << std::flush;
    return Unit{};
  }
  io.out << fmt::format("Config versions of {} (newest first):\n", files::path_utf8(config));
  if (versions.empty()) io.out << "  none recorded\n";
  for (const auto& version : versions) {
    // The records are files on disk: their texts are shown with control characters made safe.
    io.out << fmt::format("  {}  {}  {} by {}  {}\n", one_line_text(version.name),
                          local_minute(version.meta.at), version_action_name(version.meta.action),
                          one_line_text(version.meta.actor), one_line_text(version.meta.summary));
  }
  io.out << fmt::format("Pre-update databases in {}:\n", files::path_utf8(pre_update));
  if (copies.empty()) io.out << "  none\n";
  for (const auto& copy : copies) io.out << fmt::format("  {}\n", one_line_text(copy.version));
  io.out << std::flush;
  return Unit{};
}

Status<> run_offline_restore_config(const RestoreConfigOptions& options, const OfflineIo& io) {
  if (!options.offline) return make_error(std::string(kNeedsOffline));
  if (!options.force && io.daemon_running()) {
    return make_error(
        "a daemon is running and may save over the restore: stop it first, or pass --force");
  }
  KORVEL_ASSIGN_OR_RETURN(auto config, config_path(options.config, io));
  KORVEL_ASSIGN_OR_RETURN(auto data,
                          resolve_node_data_dir(options.data_dir, options.config, config, io));
  if (settings_folder_missing(config)) return settings_not_there(config);
  // The settings are read first, in their turn, which lasts to the restored text written: a
  // version is no use without them, and the read takes away what a killed restore left beside
  // them.
  KORVEL_ASSIGN_OR_RETURN(files::StoreTurn settings,
                          files::StoreTurn::take(files::stores::kNodeConfig, config, io.pause));
  if (!settings.text()) return settings_not_there(config);
  const std::string current = *settings.text();
  if (auto valid = toml_io::parse_toml(current); !valid) {
    return with_context(fmt::format("{} is not TOML", files::path_utf8(config)), valid.error());
  }
  const auto warn = warnings_to(io.err);
  const auto version = find_config_version(config, options.version, warn);
  if (!version) {
    return make_error(fmt::format(
        "no config version {}; list them with `korvel history config --offline`", options.version));
  }
  KORVEL_ASSIGN_OR_RETURN(auto version_text,
                          read_toml(files::stores::kConfigVersion, version->path));
  const fs::path key_path = data / "history.key";
  KORVEL_ASSIGN_OR_RETURN(auto key, load_history_key(key_path));
  std::optional<HistoryKeys> keys;
  if (key) {
    keys = derive_history_keys(*key);
  } else {
    io.err << fmt::format("warning: no history key at {}: secrets keep their current values\n",
                          files::path_utf8(key_path))
           << std::flush;
  }
  KORVEL_ASSIGN_OR_RETURN(
      auto restored, restore_config_text(version_text, current, keys, options.include_auth_tokens));
  if (auto valid = toml_io::parse_toml(restored.text); !valid) {
    return with_context("the restored config is not valid TOML", valid.error());
  }
  // Refused before the version of the current text is recorded, so nothing changes.
  if (auto refusal = files::past_read_bound(files::stores::kNodeConfig, restored.text)) {
    return with_context(fmt::format("writing {}", files::path_utf8(config)), std::move(*refusal));
  }
  if (keys) {
    const ConfigChange origin{"cli", fmt::format("offline restore of version {}", version->name),
                              VersionAction::restored};
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    KORVEL_TRY(record_config_version(config, current, restored.text, origin, *keys, now,
                                     write_version_file, warn));
  }
  KORVEL_TRY(settings.write_through_link(restored.text, files::uses::kNodeStateFolder,
                                         files::uses::kRestoredNodeSettings));
  io.out << fmt::format("Restored config version {} into {}\n", version->name,
                        files::path_utf8(config));
  if (!restored.kept_current.empty()) {
    std::string paths;
    for (const auto& path : restored.kept_current) paths += (paths.empty() ? "" : ", ") + path;
    io.out << fmt::format("These secrets could not be decrypted and kept their current value: {}\n",
                          paths);
  }
  io.out << "Start the daemon to apply it.\n" << std::flush;
  return Unit{};
}

Status<> run_offline_restore_db(const RestoreDbOptions& options, const OfflineIo& io) {
  if (!options.offline) return make_error(std::string(kNeedsOffline));
  if (io.daemon_running()) {
    return make_error("the daemon is running: stop it before replacing its database");
  }
  KORVEL_ASSIGN_OR_RETURN(auto config, config_path(options.config, io));
  KORVEL_ASSIGN_OR_RETURN(auto data,
                          resolve_node_data_dir(options.data_dir, options.config, config, io));
  const fs::path pre_update = data / "pre-update";
  std::optional<PreUpdateDatabase> chosen;
  for (auto& copy : list_pre_update_databases(pre_update)) {
    if (copy.version == options.version) {
      chosen = std::move(copy);
      break;
    }
  }
  if (!chosen) {
    return make_error(fmt::format("no pre-update database {} in {}", options.version,
                                  files::path_utf8(pre_update)));
  }
  // One restore of the folder at a time, from the copy to the last file moved.
  KORVEL_ASSIGN_OR_RETURN(const auto turn,
                          files::take_folder_turn(files::kRestoreDatabaseFolder, data,
                                                  files::uses::kNodeStateFolder, io.pause));
  if (!turn) return files::turn_kept(files::kRestoreDatabaseFolder, files::path_utf8(data), data);
  KORVEL_TRY(restore_database(chosen->path, data / "data.sqlite3", io.stop, io.out, io.err));
  io.out << fmt::format("Restored the database from release {}. Start the daemon to use it.\n",
                        options.version)
         << std::flush;
  return Unit{};
}

}  // namespace korvel::config_history
