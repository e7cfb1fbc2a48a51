#pragma once

// Where an install keeps the node and the programs, the machine's and a user's own, and where the
// older product's installs put its node: the one table the installer, the daemon commands, the
// doctor and the desktop's local node read. Each machine-wide place is under KORVEL_SYSTEM_ROOT
// when that is set (a Windows place without its drive), so that tests never touch the real
// system; the Linux places are named with each call. Windows: the programs in the folder
// ProgramFiles names ("C:\Program Files" when it names none), the node's settings and journal in
// the one PROGRAMDATA names ("C:\ProgramData"), each below "Korvel"; a user's own programs in the
// local application-data folder's "Programs\Korvel".

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::platform {

// The folder of the machine's programs, the node's and the command line's ("/opt/korvel";
// Windows: "%ProgramFiles%\Korvel").
std::filesystem::path machine_program_folder();
// The run-as helper a machine-wide node starts a user's sessions through, placed beside the node's
// program ("korvel-runas.exe" on Windows); none on Linux, whose machine-wide node carries none.
std::optional<std::string> machine_run_as_helper_name();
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

// The folder of a user's own install, its node's program and its command line's
// ("$XDG_DATA_HOME/korvel"; Windows: "%LOCALAPPDATA%\Programs\Korvel"), the folder it is in
// checked as user_folder checks it; its error when none is known or that one is refused.
Result<std::filesystem::path> user_program_folder();
// The older product's node where its per-user install put it: none on Linux; Windows
// "%LOCALAPPDATA%\Programs\Olmet\olmetd.exe", only when LOCALAPPDATA is set.
std::optional<std::filesystem::path> older_user_node_program();

// A place an install keeps a node's program, and whether it is a user's own install (run as this
// account) or the machine's.
struct NodeProgramPlace {
  std::filesystem::path path;
  bool user = false;
};
// Every place of a node's program this machine may have, whether it is there or not, in the order
// a lookup tries them: the user's korveld, the machine's, then the older product's olmetd in the
// user's folder, in its own per-user folder (Windows) and in the machine's.
std::vector<NodeProgramPlace> node_program_places();

// Where Tailscale's installer puts its command line, in the order a lookup tries them, whether
// it is there or not: none on Linux, whose packages put it on PATH; Windows
// "C:\Program Files\Tailscale\tailscale.exe", then its 32-bit install's
// "C:\Program Files (x86)\Tailscale\tailscale.exe".
std::vector<std::filesystem::path> tailscale_program_places();

}  // namespace korvel::platform
