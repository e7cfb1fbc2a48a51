#pragma once

// Where an install puts things. On Linux, machine-wide: /opt/korvel/korveld, /etc/korvel/
// config.toml and the system unit korveld.service (all under KORVEL_SYSTEM_ROOT when set); for one
// account: $XDG_DATA_HOME/korvel/korveld, $XDG_CONFIG_HOME/korvel/config.toml and a user unit. On
// Windows, for one account: %LOCALAPPDATA%\Programs\Korvel\korveld.exe and the sign-in Run value.
// The folders are the install places' table's (platform/machine_places.h); the daemon's file is
// named as the system names a program's (platform/program_file_name.h).

#include <filesystem>
#include <optional>
#include <string>

#include "core/result/result.h"

namespace korvel::settings {

inline constexpr const char* kServiceName = "korveld";
// The node daemon's program file: "korveld" here.
std::string daemon_file_name();

struct InstallLayout {
  bool user = false;
  std::filesystem::path install_dir;
  std::filesystem::path daemon;
  std::filesystem::path config;
};

Result<InstallLayout> install_layout(bool user);

// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> user_data_home();

// The machine-wide config path, and the user one when a home is known.
std::filesystem::path system_config_path();

// The daemon image this program carries: its file (daemon_file_name) beside the running program.
Result<std::filesystem::path> daemon_image_path();
// The run-as helper image a machine-wide install carries where the system has one
// (platform::machine_run_as_helper_name), beside the running program as the daemon image is;
// none where the system has none.
Result<std::optional<std::filesystem::path>> run_as_helper_image_path();

}  // namespace korvel::settings
