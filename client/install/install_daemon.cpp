/*
 * Tells whether an installed daemon runs by asking the service backend first, and looks through
 * the processes only when neither service name is running. Processes are matched against the
 * install places, each paired with the account expected to run its program.
 */
#include "client/install/install_daemon.h"

#include <algorithm>

#include "client/settings/install_layout.h"
#include "core/files/account.h"
#include "core/files/path_text.h"
#include "platform/machine_places.h"

namespace korvel::install {

namespace {

using Kind = platform::ServiceState::Kind;

constexpr const char* kOlderServiceName = "olmetd";

}  // namespace

std::vector<InstalledProgram> installed_daemon_programs() {
  const files::AccountId me = files::this_account();
  std::vector<InstalledProgram> programs;
  for (const auto& place : platform::node_program_places()) {
    programs.push_back({place.path, place.user ? me : files::root_account()});
  }
  return programs;
}

bool runs_installed_program(const platform::ProcessEntry& process,
                            const InstalledProgram& program) {
  // Path and account must both fit: the user's own program run by root does not count, unless this
  // account is root.
  if (process.real_account != program.runs_as) return false;
  const std::string path = files::path_utf8(program.path);
  return process.executable == path || process.program == path;
}

bool install_daemon_running(platform::ServiceBackend& services) {
  // Any state but running moves on to the next name and then to the processes, which also show a
  // daemon started without its service.
  for (const char* service : {settings::kServiceName, kOlderServiceName}) {
    if (services.query(service).state.kind == Kind::running) return true;
  }
  const std::vector<InstalledProgram> programs = installed_daemon_programs();
  // A node the machine's service runs is root's, and is running all the same; a terminal holder
  // of the program is never the node's daemon, and stays through a stop.
  const auto processes = platform::list_own_and_root_processes();
  return std::any_of(processes.begin(), processes.end(), [&](const platform::ProcessEntry& entry) {
    return std::any_of(programs.begin(), programs.end(),
                       [&](const InstalledProgram& program) {
                         return runs_installed_program(entry, program);
                       }) &&
           !platform::is_terminal_holder(entry);
  });
}

}  // namespace korvel::install
