/*
 * Hands the setup, promote and demote commands for a local node to the install functions. Promote
 * and demote also take the service backend of the run's scope; setup does not.
 */
#include <ostream>

#include "client/commands/gen/handlers_local_node.h"
#include "client/install/local_node.h"
#include "client/scope/blocking_steps.h"
#include "client/scope/command_scope.h"
#include "core/result/result_try.h"

namespace korvel::commands {

Status<> run(const cli::local_node::Setup& setup, LocalContext& context) {
  KORVEL_ASSIGN_OR_RETURN(
      auto output, install::run_local_node_setup(setup.dir, setup.port, setup.pairing_code_file,
                                                 context.io.scope.named_paths(), context.io.err));
  // Setup is given only the error stream, so the output holds this one JSON line and nothing else,
  // and only when setup succeeded.
  context.io.out << install::setup_output_json(output) << "\n";
  return Unit{};
}

Status<> run(const cli::local_node::Promote& promote, LocalContext& context) {
  return install::run_local_node_promote(promote.dir, promote.network, promote.pairing_code_file,
                                         *scope::service_backend(context.io.scope), context.io.out,
                                         context.io.err);
}

Status<> run(const cli::local_node::Demote& demote, LocalContext& context) {
  return install::run_local_node_demote(demote.dir, *scope::service_backend(context.io.scope));
}

}  // namespace korvel::commands
