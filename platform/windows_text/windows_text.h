#pragma once

// The texts the Windows build hands to its system tools and reads back from them: PowerShell
// literals (the desktop's update script), sc.exe, the registry, tasklist, where.exe and icacls.
// Pure functions, so each is checked here against outputs recorded on Windows. The node's service,
// its sign-in value, its stop and its program's placement are the system's calls, not scripts
// (platform/service_windows.cpp, platform/local_boundary/place_program_windows.cpp).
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

// 'text' with every single quote doubled, the typographic ones (U+2018 to U+201B) too, which
// PowerShell takes for single quotes as well.
Result<std::string> powershell_single_quote(std::string_view text);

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
