#pragma once

// `korvel daemon get-token|get-config|status|start|stop|restart` and `korvel version`: the node
// daemon of this machine, looked at and controlled without a node connection.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/result/result.h"
#include "platform/service.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::install {

// The access file's token, else the config's "token" string.
std::optional<std::string> find_local_daemon_token();

// The first installed daemon program that exists.
std::optional<std::filesystem::path> find_installed_daemon_binary();

Status<> run_daemon_get_token(std::ostream& out, std::ostream& err);
Status<> run_daemon_get_config(std::ostream& out);
Status<> run_daemon_status(bool json, platform::ServiceBackend& services, std::ostream& out,
                           scope::CommandScope& scope);

enum class ServiceControl { start, stop, restart };
// Acts on korveld and waits for the new state (a minute to stop, 30 seconds to start). A
// definition an earlier release wrote is brought to this release's first, the line saying so on
// `out`: a stop takes the new one. Where that fails, nothing is started or stopped.
Status<> control_local_daemon_service(ServiceControl action, platform::ServiceBackend& services,
                                      std::ostream& out);
// As above, and after a start or restart the wait for the node to listen on its port
// (wait_for_node_to_answer), then "korveld is running." / "korveld is stopped." / "korveld
// restarted.".
Status<> run_daemon_control(ServiceControl action, platform::ServiceBackend& services,
                            std::ostream& out);

void run_version_command(std::ostream& out, scope::CommandScope& scope);

}  // namespace korvel::install
