#pragma once

// Where a machine-wide install keeps the node and the programs, and where the older product's
// installs put its node. Each place is under KORVEL_SYSTEM_ROOT when that is set, so that tests
// never touch the real system; the Linux places are named with each call.

#include <filesystem>

namespace korvel::platform {

// The folder of the machine's programs, the node's and the command line's ("/opt/korvel").
std::filesystem::path machine_program_folder();
// The machine's node settings ("/etc/korvel/config.toml").
std::filesystem::path machine_node_settings_file();
// The node's record of its move from the older product ("/var/lib/korvel/migration").
std::filesystem::path machine_cutover_journal_folder();
// The folder of the older product's machine-wide node ("/opt/olmet").
std::filesystem::path older_machine_program_folder();
// The older product's node where a shared install put it ("/usr/local/bin/olmetd").
std::filesystem::path older_shared_node_program();

}  // namespace korvel::platform
