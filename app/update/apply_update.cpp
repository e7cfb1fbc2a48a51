#include "app/update/apply_update.h"

#include <fmt/format.h>

#include <system_error>

#include "app/log/app_log.h"
#include "app/update/update_script.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/path_text.h"
#include "core/private_temp.h"
#include "platform/child_process.h"
#include "platform/environment_variables.h"
#include "platform/local_boundary/own_program.h"
#include "platform/windows_text/windows_text.h"

namespace korvel::app {

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::update";

// The system's PowerShell below the Windows folder that SystemRoot names, never one on PATH.
std::string powershell_path(AppLog& log) {
  std::string warning;
  const std::string root =
      windows_text::system_root_dir(platform::environment_value("SystemRoot"), &warning);
  if (!warning.empty()) log.log(LogLevel::warn, kTarget, warning);
  return windows_text::system32_tool_path(root, kPowerShellTool);
}

Status<> write_script(const std::filesystem::path& dir, const std::string& text) {
  const auto failed = [](const Error& cause) {
    return Error{"write update script failed: " + cause.full_text()};
  };
  auto folder = files::Folder::open(dir, files::uses::kPrivateTempFolder);
  if (!folder) return failed(folder.error());
  auto name = files::Name::of(std::string(kUpdateScriptName));
  if (!name) return failed(name.error());
  auto file = folder->open_file(*name, files::uses::kUpdateScript);
  if (!file) return failed(file.error());
  if (auto written = file->write(text); !written) return failed(written.error());
  if (auto closed = file->close(); !closed) return failed(closed.error());
  return Unit{};
}

}  // namespace

Status<> start_update_helper(const std::filesystem::path& installer, AppLog& log) {
  const std::string installer_text = without_long_path_prefix(files::path_utf8(installer));
  auto running = platform::local_boundary::running_program_path();
  if (!running) return Error{"current_exe failed: " + running.error().message()};
  const std::string old_app = without_long_path_prefix(files::path_utf8(*running));

  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return Error{"create " + files::path_utf8(base) + " failed: " + ec.message()};
  auto dir = create_private_temp_dir(base, kUpdateFolderPrefix);
  if (!dir) return Error{dir.error().full_text()};
  const std::filesystem::path script = *dir / std::string(kUpdateScriptName);
  log.log(LogLevel::info, kTarget, "staging the Windows update helper",
          {{"dir", files::path_utf8(*dir)}});

  auto text = update_script_text(
      {files::path_utf8(*dir / std::string(kUpdateLogName)), installer_text, old_app});
  if (!text) return Error{"write update script failed: " + text.error().full_text()};
  if (auto written = write_script(*dir, *text); !written) return written;

  const std::string powershell = powershell_path(log);
  auto started = platform::start_hidden_detached(
      platform::local_boundary::Program::own(files::path_of_utf8(powershell)),
      update_helper_arguments(files::path_utf8(script)), {});
  if (!started) {
    return Error{
        fmt::format("spawn installer shim failed ({}): {}", powershell, started.error().reason())};
  }
  // The helper outlives the application: its handle goes at once, and nothing waits for it.
  return Unit{};
}

}  // namespace korvel::app
