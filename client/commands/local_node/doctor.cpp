#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <ostream>

#include "client/commands/gen/handlers_local_node.h"
#include "client/commands/local_node/doctor_node_steps.h"
#include "client/node_doctor/repairs.h"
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
  // and nothing else of this run is waiting on the program's loop.
  asio::io_context loop;
  bool checked = false;
  std::exception_ptr thrown;
  auto steps = [&]() -> asio::awaitable<void> {
    co_await run_doctor_node_steps(endpoint, doctor.fix, context.io);
    checked = true;
  };
  asio::co_spawn(loop, steps(), [&](std::exception_ptr error) { thrown = error; });
  loop.run();
  if (thrown) std::rethrow_exception(thrown);
  if (!checked) return Error{"doctor stopped before checking the node"};
  return Unit{};
}

}  // namespace korvel::commands
