#pragma once

// "The daemon" of this machine's installs: the process an install itself runs, as its service
// says, its pid file names, or running that install's own program as the account the install
// runs it as. A process is never taken for it by its name: the desktop runs a program of the same
// name for its own node, and any process may call itself anything.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/files/account.h"
#include "platform/processes.h"
#include "platform/service.h"

namespace korvel::install {

// A program an install runs, and the account that runs it (this one for the user's install, root
// for the machine's).
struct InstalledProgram {
  std::filesystem::path path;
  files::AccountId runs_as;
};

// The programs of every install this machine may have, this release's and the older product's,
// the user's and the machine's, whether they are there or not.
std::vector<InstalledProgram> installed_daemon_programs();

// Whether `process` runs `program`: its program file or its first argument is the program's path,
// and it runs as the install's account.
bool runs_installed_program(const platform::ProcessEntry& process, const InstalledProgram& program);

// Whether the daemon of an install runs: the korveld (or older olmetd) service is running by its
// backend, or a process runs an install's program (a snapshot, not a lock).
bool install_daemon_running(platform::ServiceBackend& services);

}  // namespace korvel::install
