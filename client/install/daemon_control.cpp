#include "client/install/daemon_control.h"

#include <fmt/format.h>

#include <chrono>
#include <ostream>

#include "client/install/install_daemon.h"
#include "client/install/node_answer.h"
#include "client/node_doctor/service_definition.h"
#include "client/scope/blocking_steps.h"
#include "client/scope/command_ending.h"
#include "client/settings/config_dir.h"
#include "client/settings/install_layout.h"
#include "client/settings/local_daemon_access.h"
#include "client/settings/node_config_token.h"
#include "core/build_info.h"
#include "core/files/entry_status.h"
#include "core/files/file_uses.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/result/result_try.h"
#include "identity/proof_labels.h"
#include "platform/child_process.h"
#include "platform/local_boundary/place_program.h"
#include "platform/local_boundary/program.h"
#include "platform/machine_places.h"
#include "platform/processes.h"
#include "platform/user_folders.h"
#include "protocol/json/value.h"

namespace korvel::install {

namespace {

using Kind = platform::ServiceState::Kind;
using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::seconds(2);

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

// The program's "--version" line, trimmed; none when it cannot run or says nothing.
std::optional<std::string> program_version(const std::filesystem::path& binary,
                                           scope::CommandScope& scope) {
  auto result =
      scope::run_program(scope, platform::local_boundary::Program::own(binary), {"--version"},
                         platform::RunOptions{std::chrono::seconds(10), 64 * 1024});
  if (!result) return std::nullopt;
  std::string text = trim(result->out);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::filesystem::path> user_install_dir() {
  auto folder = platform::user_program_folder();
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

}  // namespace

namespace {

// The access file's token, else the config's; the config that is there but was not read is the
// error saying why.
Result<std::optional<std::string>> read_local_daemon_token(const std::filesystem::path& config) {
  auto access = settings::read_local_daemon_access();
  if (access && *access) return std::optional<std::string>((*access)->token);
  auto config_token = settings::node_config_token(config);
  // No token from the settings either: why the access file there was not used is the answer.
  if (!access && config_token && !*config_token) return std::move(access).error();
  return config_token;
}

}  // namespace

std::optional<std::string> find_local_daemon_token() {
  auto path = settings::daemon_config_toml_path();
  if (!path) return std::nullopt;
  // Settings that cannot be read hold no token here: the command says where it looked.
  auto token = read_local_daemon_token(*path);
  if (!token) return std::nullopt;
  return *token;
}

std::optional<std::filesystem::path> find_installed_daemon_binary() {
  for (const auto& candidate : installed_daemon_programs()) {
    if (platform::local_boundary::program_file_is_there(candidate.path)) return candidate.path;
  }
  return std::nullopt;
}

Status<> run_daemon_get_token(std::ostream& out, std::ostream& err) {
  KORVEL_ASSIGN_OR_RETURN(const std::filesystem::path path, settings::daemon_config_toml_path());
  auto read = read_local_daemon_token(path);
  if (!read) {
    return Error{fmt::format("no daemon token found: the running daemon has not written its "
                             "access file for this account, and {} was not read",
                             files::path_utf8(path)),
                 read.error().cause_text()};
  }
  const std::optional<std::string>& token = *read;
  if (!token) {
    return Error{
        fmt::format("no daemon token found: the running daemon has not written its access "
                    "file for this account and {} has no token",
                    files::path_utf8(path))};
  }
  out << *token << "\n" << std::flush;
  if (token->size() >= 5 &&
      std::string_view(*token).starts_with(proof_labels::kSessionCredentialPrefix)) {
    err << "note: this is a limited session credential, not the node admin token. The admin token "
           "is the `token` in the daemon's own config.toml: run `korvel daemon get-token` as the "
           "daemon's account (sudo for a root service; on Windows read the config `korvel doctor` "
           "shows for the korveld service).\n";
  }
  return Unit{};
}

Status<> run_daemon_get_config(std::ostream& out) {
  KORVEL_ASSIGN_OR_RETURN(const std::filesystem::path path, settings::daemon_config_toml_path());
  auto text = files::read_store_text(files::stores::kNodeConfig, path);
  if (!text) return Error{"reading " + files::path_utf8(path), text.error().error.message};
  if (!*text)
    return Error{"reading " + files::path_utf8(path), "No such file or directory (os error 2)"};
  out << **text << std::flush;
  return Unit{};
}

Status<> run_daemon_status(bool json, platform::ServiceBackend& services, std::ostream& out,
                           scope::CommandScope& scope) {
  KORVEL_ASSIGN_OR_RETURN(const std::filesystem::path path, settings::daemon_config_toml_path());
  if (json) {
    platform::ServiceInfo info = services.query(settings::kServiceName);
    json::Object object;
    object.insert("binary",
                  info.program ? json::Value(files::path_utf8(*info.program)) : json::Value());
    object.insert("config",
                  info.config ? json::Value(files::path_utf8(*info.config)) : json::Value());
    object.insert("installed", json::Value(info.state.kind != Kind::missing));
    object.insert("state", json::Value(platform::state_json_text(info.state)));
    object.insert("user_install", json::Value(info.user_install));
    out << json::to_compact(json::Value(std::move(object))) << "\n" << std::flush;
    return Unit{};
  }
  std::filesystem::path binary = find_installed_daemon_binary().value_or(
      user_install_dir().value_or(platform::machine_program_folder()) /
      settings::daemon_file_name());
  bool installed = platform::local_boundary::program_file_is_there(binary);
  out << "Installed:    " << (installed ? "yes" : "no") << "\n";
  if (installed) {
    out << "Binary:       " << files::path_utf8(binary) << "\n";
    if (auto version = program_version(binary, scope)) out << "Version:      " << *version << "\n";
  }
  out << "Config:       "
      << (files::entry_is_there(path, files::uses::kNodeStateFolder) ? files::path_utf8(path)
                                                                     : std::string("not found"))
      << "\n";
  out << "Running:      " << (install_daemon_running(services) ? "yes" : "no") << "\n"
      << std::flush;
  return Unit{};
}

Status<> control_local_daemon_service(ServiceControl action, platform::ServiceBackend& services,
                                      std::ostream& out) {
  if (services.query(settings::kServiceName).state.kind == Kind::missing) {
    // A unit that is there but refused is named in its own words, not taken for none.
    KORVEL_TRY(platform::check_service_definition(settings::kServiceName));
    return Error{"no korveld service is installed on this machine (run `korvel install`)"};
  }
  // Before the stop, which ends what the definition the service manager holds says: an earlier
  // release's ended the terminal holders with the daemon.
  KORVEL_TRY(node_doctor::bring_node_definition_up_to_date(services, out));
  if (action != ServiceControl::start) {
    KORVEL_TRY(services.stop(settings::kServiceName));
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (services.query(settings::kServiceName).state.kind == Kind::running) {
      if (Clock::now() >= deadline)
        return Error{"the korveld service did not stop within a minute"};
      KORVEL_TRY(scope::pause_blocking(kPoll));
    }
    if (action == ServiceControl::stop) return Unit{};
  }
  KORVEL_TRY(services.start(settings::kServiceName));
  // What an install moved aside for a terminal holder goes once the holder has ended.
  if (auto program = services.query(settings::kServiceName).program) {
    platform::local_boundary::StagedProgram::remove_moved_aside(*program);
  }
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (true) {
    platform::ServiceState state = services.query(settings::kServiceName).state;
    if (state.kind == Kind::running) return Unit{};
    if (Clock::now() >= deadline) {
      return Error{fmt::format("the korveld service did not start within 30 seconds (state: {})",
                               platform::state_debug_text(state))};
    }
    KORVEL_TRY(scope::pause_blocking(kPoll));
  }
}

Status<> run_daemon_control(ServiceControl action, platform::ServiceBackend& services,
                            std::ostream& out) {
  KORVEL_ASSIGN_OR_RETURN(const std::filesystem::path config, settings::daemon_config_toml_path());
  // A node that cannot listen on a port another account holds is not started to find that out.
  if (action == ServiceControl::start && !install_daemon_running(services)) {
    if (auto held = why_node_cannot_listen(config, false)) return Error{std::move(*held)};
  }
  if (auto controlled = control_local_daemon_service(action, services, out); !controlled) {
    // A node that ended at once, its port held, is said to be why.
    if (action == ServiceControl::stop) return controlled;
    auto taken = why_node_cannot_listen(config, true);
    if (!taken) return controlled;
    return Error{std::move(*taken), controlled.error().full_text()};
  }
  // A service that runs is said to run only once its node answers: one that failed to bind ends
  // a moment after its start was seen.
  if (action != ServiceControl::stop) KORVEL_TRY(wait_for_node_to_answer(config, services));
  switch (action) {
    case ServiceControl::start:
      out << "korveld is running.\n";
      break;
    case ServiceControl::stop:
      out << "korveld is stopped.\n";
      break;
    case ServiceControl::restart:
      out << "korveld restarted.\n";
      break;
  }
  out << std::flush;
  return Unit{};
}

void run_version_command(std::ostream& out, scope::CommandScope& scope) {
  out << "korvel (CLI):  v" << build_info::kVersion << "\n";
  out << "platform:      " << (build_info::kOsName == "windows" ? "windows-x64" : "linux-x64")
      << "\n";
  std::filesystem::path binary = find_installed_daemon_binary().value_or(
      user_install_dir().value_or(platform::machine_program_folder()) /
      settings::daemon_file_name());
  if (platform::local_boundary::program_file_is_there(binary)) {
    if (auto version = program_version(binary, scope))
      out << "korveld (local): " << *version << "\n";
  }
  out << std::flush;
}

}  // namespace korvel::install
