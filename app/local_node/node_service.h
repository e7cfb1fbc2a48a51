#pragma once

// The node service on this machine as the front end sees it: the application's own node (through
// its runtime) when it is set up, else a node installed by the command-line program's installer
// (its "korvel daemon" subcommands; a machine-wide service is controlled with the administrator's
// rights, platform/elevation.h).

#include <filesystem>
#include <optional>

#include "app/waits/waiting_command_scope.h"
#include "core/result/result.h"
#include "protocol/app_records.h"
#include "protocol/desktop_records.h"

namespace korvel::app {

class PairingCodeFile;

class AppLog;
class LocalRuntime;

std::optional<proto::LocalNodeService> app_managed_service_status(LocalRuntime* runtime);

// None when no command-line program is installed. Blocking.
Result<std::optional<proto::LocalNodeService>> installed_daemon_status(
    WaitingCommandScope& command);

// Blocking.
Status<> control_installed_service(WaitingCommandScope& command, proto::ServiceAction action,
                                   AppLog& log);

// Repairs (or installs) the machine's node service: the local command-line program's installer
// run with the administrator's rights (platform/elevation.h), handed the pairing code in
// `setup`'s file; what it says of a failure the system kept from this program comes back through
// `setup`'s error file.
Status<> run_local_node_installer(WaitingCommandScope& command, const std::filesystem::path& cli,
                                  const PairingCodeFile& setup, AppLog& log);

// The command-line program's JSON answers, each one whole document: "daemon status --json" and
// "local-node promote". The error is the reader's, with where reading stopped.
Result<proto::LocalNodeService> read_local_node_service(std::string_view output);
Result<proto::PromoteOutput> read_promote_output(std::string_view output);

// "olmetd" when that older service runs, else "korveld" when that service exists, else "olmetd"
// when that one exists, else "none". The error is the command's end.
Result<std::string_view> detect_local_daemon_kind(WaitingCommandScope& command);

// A TCP connection to 127.0.0.1 at the port succeeds within 300 ms.
bool probe_local_port(std::uint16_t port);

}  // namespace korvel::app
