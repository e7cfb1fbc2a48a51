#pragma once

// The texts the Windows build hands to its system tools and reads back from them: PowerShell
// scripts, sc.exe, the registry, tasklist, where.exe and icacls. Pure functions, so each is
// checked here against outputs recorded on Windows.
//
// Every path or name put into a script is a single-quoted PowerShell literal; text holding a
// control character is refused rather than quoted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "platform/service.h"

namespace korvel::windows_text {

inline constexpr std::string_view kServiceName = "korveld";
inline constexpr std::string_view kDisplayName = "Korvel Daemon";
inline constexpr std::string_view kServiceDescription =
    "Korvel daemon - manages coding-agent sessions remotely";
inline constexpr std::string_view kRunKey =
    "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// 'text' with every single quote doubled, the typographic ones (U+2018 to U+201B) too, which
// PowerShell takes for single quotes as well.
Result<std::string> powershell_single_quote(std::string_view text);

// The script file as the runner writes it: UTF-8 byte-order mark, the stop-on-error line, the
// script, a final line break.
std::string powershell_script_file(std::string_view script);
// "korvel-install-{pid}-{n}.ps1".
std::string powershell_script_name(long pid, unsigned long counter);

// "$id = ..." and the Administrator test that exits 1 without the rights.
std::string administrator_check_script();

// The service registration script (New-Service or Set-Service, ImagePath, recovery actions,
// update folders, firewall rule).
Result<std::string> register_service_script(std::string_view install_dir, std::string_view daemon,
                                            std::string_view config);

// The sign-in Run value: "{daemon}" or "{daemon}" "--config" "{config}".
Result<std::string> autostart_run_key_script(std::string_view daemon,
                                             std::optional<std::string_view> config);
std::string remove_autostart_script();

// Stops the service and the stray daemons of the folder, then deletes or moves aside the old
// program files.
Result<std::string> stop_running_daemon_script(std::string_view install_dir);

// The elevated copy of a staged payload, checked by its SHA-256 digest (64 upper-case digits).
Result<std::string> elevated_copy_script(std::string_view target_folder, std::string_view payload,
                                         std::string_view target, std::string_view digest);

// PowerShell's -EncodedCommand form: the script as UTF-16LE, then standard Base64.
std::string powershell_encoded_command(std::string_view script);

// One argument of a Windows command line, quoted so CommandLineToArgvW gives it back unchanged.
Result<std::string> cmd_quote_argument(std::string_view argument);

// --- sc.exe -------------------------------------------------------------------------------------

// The value after the first ":" of the first line whose key (trimmed) is `key`, trimmed.
std::optional<std::string> sc_output_field(std::string_view output, std::string_view key);
// The STATE line's second word: Running, Stopped, or Other(word / "unknown"). Never Missing.
platform::ServiceState parse_service_state(std::string_view query_output);

struct ServiceCommand {
  std::optional<std::string> program;
  std::optional<std::string> config;
};
// Words of a BINARY_PATH_NAME: blanks outside double quotes separate, quotes are dropped.
ServiceCommand split_service_command(std::string_view command);

// A finished program's failure in one line: standard error, else standard output, else
// "exit status exit code: N" (hexadecimal with "0x" when the top bit is set).
std::string command_failure_text(std::string_view out, std::string_view err,
                                 std::uint32_t exit_code);

// --- registry, tasklist, where.exe, icacls -------------------------------------------------------

// The data of a value in `reg query KEY /v NAME` output ("    NAME    REG_SZ    DATA").
std::optional<std::string> reg_query_value(std::string_view output, std::string_view name);

struct TaskEntry {
  std::string image;
  std::uint32_t pid = 0;
};
// `tasklist /FO CSV /NH` lines; lines of another shape are passed over.
std::vector<TaskEntry> parse_tasklist_csv(std::string_view output);
// Whether a node daemon (korveld.exe or olmetd.exe, any case) is in the list.
bool tasklist_has_node_daemon(std::string_view output);

// The first line of where.exe's output, trimmed; none when empty.
std::optional<std::string> where_first_line(std::string_view output);

// icacls arguments that leave a folder (or file) to SYSTEM, Administrators and the account alone.
Result<std::vector<std::string>> restrict_path_acl_arguments(std::string_view path,
                                                             std::string_view account, bool folder);

inline constexpr std::string_view kDefaultSystemRoot = "C:\\Windows";

// The Windows folder from the value of SystemRoot: a drive-letter path as it is, anything else
// (unset, relative, a network path) the default; `warning` receives why the default was taken.
std::string system_root_dir(const std::optional<std::string>& system_root, std::string* warning);
// "<root>\System32\<tool>".
std::string system32_tool_path(std::string_view root, std::string_view tool);
// The account SID of `whoami /user /fo csv /nh` output.
Result<std::string> sid_from_whoami(std::string_view output);

}  // namespace korvel::windows_text
