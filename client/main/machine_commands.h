#pragma once

// The commands that install, inspect and run the node daemon of this machine: `install`,
// `daemon` (all but `link`), `version`, `local-node`, `cert` and `doctor`. They make no node
// connection except the doctor's cluster step; their blocking work (prompts, PBKDF2, child
// processes, service waits) runs off the event loop.

#include <boost/asio/awaitable.hpp>

#include "client/cli/cli.h"
#include "client/main/context.h"
#include "client/main/error_report.h"

namespace korvel::entry {

bool is_machine_command(const cli::CliCommand& command);

boost::asio::awaitable<Outcome> dispatch_machine_command(const cli::Cli& cli, AppContext& context);

// One handler per command, each in its own file.
Outcome run_install_command(const cli::commands::Install& install, AppContext& context);
Outcome run_daemon_command(const cli::DaemonCommand& command, AppContext& context);
Outcome run_version(AppContext& context);
Outcome run_local_node_command(const cli::LocalNodeCommand& command, AppContext& context);
Outcome run_cert_command(const cli::commands::Cert& cert, AppContext& context);
Outcome run_doctor_local_step(const cli::commands::Doctor& doctor, AppContext& context);
// The cluster and AI set-up steps, over a connection to the node.
boost::asio::awaitable<Outcome> run_doctor_node_steps(const cli::Cli& cli, bool fix,
                                                      AppContext& context);

}  // namespace korvel::entry
