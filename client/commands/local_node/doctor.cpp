#include <boost/asio/awaitable.hpp>

#include <ostream>

#include "client/commands/gen/handlers_local_node.h"
#include "client/commands/local_node/doctor_node_steps.h"
#include "client/node_doctor/repairs.h"
#include "client/scope/loop_run.h"
#include "core/result/result_try.h"
#include "platform/service.h"

namespace korvel::commands {

namespace asio = boost::asio;

Status<> run(const cli::commands::Doctor& doctor, LocalContext& context) {
  auto local =
      node_doctor::run_node_doctor(doctor.fix, *platform::make_service_backend(), context.io.out);
  context.io.out << std::flush;
  if (!local) return local;
  if (!context.settings_endpoint) return Unit{};
  context.io.out << "\n";
  const Result<tool_framework::Endpoint> endpoint = context.settings_endpoint();
  // The node steps run to their end on a loop of their own: the local report above is complete,
  // and nothing else of this run is waiting on the program's loop. A signal or a failed output
  // ends them wherever they wait: no repair is asked for or sent after it.
  bool checked = false;
  auto steps = [&]() -> asio::awaitable<void> {
    co_await run_doctor_node_steps(endpoint, doctor.fix, context.io);
    checked = true;
  };
  KORVEL_TRY(scope::run_until_ending(steps()));
  if (!checked) return Error{"doctor stopped before checking the node"};
  return Unit{};
}

}  // namespace korvel::commands
