#include "client/install/install_daemon.h"

#include <algorithm>

#include "client/settings/install_layout.h"
#include "core/files/account.h"
#include "core/files/path_text.h"
#include "platform/machine_places.h"
#include "platform/program_file_name.h"

namespace korvel::install {

namespace {

using Kind = platform::ServiceState::Kind;

constexpr const char* kOlderServiceName = "olmetd";

}  // namespace

std::vector<InstalledProgram> installed_daemon_programs() {
  const files::AccountId me = files::this_account();
  std::vector<InstalledProgram> programs;
  const auto user = settings::install_layout(true);
  if (user) programs.push_back({user->daemon, me});
  programs.push_back(
      {platform::machine_program_folder() / settings::daemon_file_name(), files::root_account()});
  if (user) {
    programs.push_back({user->install_dir / platform::program_file_name(kOlderServiceName), me});
  }
  programs.push_back(
      {platform::older_machine_program_folder() / platform::program_file_name(kOlderServiceName),
       files::root_account()});
  return programs;
}

bool runs_installed_program(const platform::ProcessEntry& process,
                            const InstalledProgram& program) {
  if (process.real_account != program.runs_as) return false;
  const std::string path = files::path_utf8(program.path);
  return process.executable == path || process.program == path;
}

bool install_daemon_running(platform::ServiceBackend& services) {
  for (const char* service : {settings::kServiceName, kOlderServiceName}) {
    if (services.query(service).state.kind == Kind::running) return true;
  }
  const std::vector<InstalledProgram> programs = installed_daemon_programs();
  // A node the machine's service runs is root's, and is running all the same.
  const auto processes = platform::list_own_and_root_processes();
  return std::any_of(processes.begin(), processes.end(), [&](const platform::ProcessEntry& entry) {
    return std::any_of(programs.begin(), programs.end(), [&](const InstalledProgram& program) {
      return runs_installed_program(entry, program);
    });
  });
}

}  // namespace korvel::install
