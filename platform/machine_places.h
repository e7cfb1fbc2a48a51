#pragma once

// Where a machine-wide install keeps the node and the programs, and where the older product's
// installs put its node. Each place is under KORVEL_SYSTEM_ROOT when that is set (a Windows
// place without its drive), so that tests never touch the real system; the Linux places are
// named with each call. Windows: the programs in the folder ProgramFiles names ("C:\Program
// Files" when it names none), the node's settings and journal in the one PROGRAMDATA names
// ("C:\ProgramData"), each below "Korvel".

#include <filesystem>

namespace korvel::platform {

// The folder of the machine's programs, the node's and the command line's ("/opt/korvel";
// Windows: "%ProgramFiles%\Korvel").
std::filesystem::path machine_program_folder();
// The machine's node settings ("/etc/korvel/config.toml"; "%ProgramData%\Korvel\config.toml").
std::filesystem::path machine_node_settings_file();
// The node's record of its move from the older product ("/var/lib/korvel/migration";
// "%ProgramData%\Korvel\migration").
std::filesystem::path machine_cutover_journal_folder();
// The folder of the older product's machine-wide node ("/opt/olmet"; "C:\Program Files\Olmet").
std::filesystem::path older_machine_program_folder();
// The older product's node where a shared install put it ("/usr/local/bin/olmetd"; its 32-bit
// install's "C:\Program Files (x86)\Olmet\olmetd.exe").
std::filesystem::path older_shared_node_program();

}  // namespace korvel::platform
