#pragma once

// `korvel history config|restore-config|restore-db --offline`: the node of this machine recovered
// from its own files, without a daemon: its config versions listed and one written back, or a
// database copy taken before an update put back.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/files/handle.h"
#include "core/files/settings_lock.h"
#include "core/result/result.h"

namespace korvel::config_history {

struct OfflineIo {
  std::ostream& out;
  std::ostream& err;
  std::function<bool()> daemon_running;
  std::function<Result<std::filesystem::path>()> default_config;
  std::function<std::optional<std::filesystem::path>()> default_data_dir;
  // Ready once the command is ending: a copy under way stops there, and nothing is moved.
  files::StopToken stop;
  // How a wait for another writer's turn pauses (it fails once the command is ending).
  files::LockPause pause = nullptr;
};

struct ListOptions {
  bool offline = false;
  std::optional<std::filesystem::path> config;
  bool json = false;
};
Status<> run_offline_config_list(const ListOptions& options, const OfflineIo& io);

struct RestoreConfigOptions {
  std::string version;
  bool offline = false;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> data_dir;
  bool include_auth_tokens = false;
  bool force = false;
};
Status<> run_offline_restore_config(const RestoreConfigOptions& options, const OfflineIo& io);

struct RestoreDbOptions {
  std::string version;
  bool offline = false;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> data_dir;
};
Status<> run_offline_restore_db(const RestoreDbOptions& options, const OfflineIo& io);

// "history.key": standard base64 of 32 bytes; none when the file does not exist.
Result<std::optional<std::array<std::uint8_t, 32>>> load_history_key(
    const std::filesystem::path& path);

}  // namespace korvel::config_history
