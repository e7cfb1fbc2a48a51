#include <ostream>

#include "client/commands/gen/handlers_local_node.h"
#include "client/commands/local_node/doctor_node_steps.h"
#include "client/node_doctor/repairs.h"
#include "client/scope/blocking_steps.h"
#include "client/scope/command_scope.h"

namespace korvel::commands {

namespace asio = boost::asio;

Status<> run(const cli::commands::Doctor& doctor, LocalContext& context) {
  auto local = node_doctor::run_node_doctor(doctor.fix, *scope::service_backend(context.io.scope),
                                            context.io.out, context.io.scope);
  context.io.out << std::flush;
  if (!local) return local;
  if (!context.settings_endpoint) return Unit{};
  context.io.out << "\n";
  const Result<tool_framework::Endpoint> endpoint = context.settings_endpoint();
  // The node steps run to their end on a loop of their own: the local report above is complete,
  // and nothing else of this run is waiting on the program's loop. The command's end stops them
  // wherever they wait.
  bool checked = false;
  const bool ran = scope::run_on_own_loop(context.io.scope, [&]() -> asio::awaitable<void> {
    co_await run_doctor_node_steps(endpoint, doctor.fix, context.io);
    checked = true;
  });
  if (!ran) return context.io.scope.ended_error();
  if (!checked) return Error{"doctor stopped before checking the node"};
  return Unit{};
}

}  // namespace korvel::commands
