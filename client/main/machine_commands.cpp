#include "client/main/machine_commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

namespace korvel::entry {

namespace asio = boost::asio;
namespace cmd = cli::commands;

namespace {

// Runs a blocking handler on a thread of its own and resumes on the caller's executor.
template <class Handler>
asio::awaitable<Outcome> off_the_loop(Handler handler) {
  asio::thread_pool pool(1);
  // co_spawn's result must be default-constructible; Outcome is not.
  std::optional<Outcome> outcome = co_await asio::co_spawn(
      pool.get_executor(),
      [&handler]() -> asio::awaitable<std::optional<Outcome>> { co_return handler(); },
      asio::use_awaitable);
  pool.join();
  co_return std::move(*outcome);
}

}  // namespace

bool is_machine_command(const cli::CliCommand& command) {
  if (auto* daemon = std::get_if<cmd::Daemon>(&command)) {
    return !std::holds_alternative<cli::daemon::Link>(daemon->command);
  }
  return std::holds_alternative<cmd::Install>(command) ||
         std::holds_alternative<cmd::Version>(command) ||
         std::holds_alternative<cmd::LocalNode>(command) ||
         std::holds_alternative<cmd::Cert>(command) || std::holds_alternative<cmd::Doctor>(command);
}

asio::awaitable<Outcome> dispatch_machine_command(const cli::Cli& cli, AppContext& context) {
  const cli::CliCommand& command = cli.command;
  if (auto* install = std::get_if<cmd::Install>(&command)) {
    co_return co_await off_the_loop([&] { return run_install_command(*install, context); });
  }
  if (auto* daemon = std::get_if<cmd::Daemon>(&command)) {
    co_return co_await off_the_loop([&] { return run_daemon_command(daemon->command, context); });
  }
  if (std::holds_alternative<cmd::Version>(command)) co_return run_version(context);
  if (auto* local_node = std::get_if<cmd::LocalNode>(&command)) {
    co_return co_await off_the_loop(
        [&] { return run_local_node_command(local_node->command, context); });
  }
  if (auto* cert = std::get_if<cmd::Cert>(&command)) {
    co_return co_await off_the_loop([&] { return run_cert_command(*cert, context); });
  }
  const auto& doctor = std::get<cmd::Doctor>(command);
  Outcome local = co_await off_the_loop([&] { return run_doctor_local_step(doctor, context); });
  if (!local || *local != 0) co_return local;
  context.io.out << "\n";
  co_return co_await run_doctor_node_steps(cli, doctor.fix, context);
}

}  // namespace korvel::entry
