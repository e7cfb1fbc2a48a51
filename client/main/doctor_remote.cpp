#include <unistd.h>

#include <iostream>

#include "client/cluster_doctor/doctor_steps.h"
#include "client/main/connected.h"
#include "client/main/connection_settings.h"
#include "client/main/daemon_token.h"
#include "client/main/doctor_remote.h"

namespace korvel::entry {

namespace asio = boost::asio;

asio::awaitable<Outcome> run_doctor_node_steps(const cli::Cli& cli, bool fix, AppContext& context) {
  std::ostream& out = context.io.out;
  auto settings = resolve_command_connection_settings(connection_options(cli),
                                                      daemon_socket_from_env(context.log));
  std::optional<std::string> token;
  if (settings) token = choose_command_token(cli.token, settings->profile_token);
  if (!settings || !token) {
    Error error = settings ? Error{"no daemon token found: set KORVEL_TOKEN or pass --token"}
                           : settings.error();
    out << "Cluster: not checked - " << error.full_text() << "\n\n" << std::flush;
    co_return 0;
  }
  const cluster_doctor::DoctorIo io{context.io.in, out, context.io.err,
                                    &context.io.in == &std::cin && ::isatty(STDIN_FILENO) == 1,
                                    connect::reply_timeout()};
  const bool credential = cluster_doctor::is_session_credential(*token);
  bool reached = false;
  Outcome outcome = co_await run_connected(
      cli, context,
      [&](connect::NodeConnection& node, const ReachedNode&) -> asio::awaitable<Outcome> {
        reached = true;
        auto cluster = co_await cluster_doctor::run_cluster_doctor(node, fix, credential, io);
        if (!cluster) out << "Cluster: not checked - " << cluster.error().full_text() << "\n";
        out << "\n";
        auto ai = co_await cluster_doctor::print_ai_setup_check(node, fix, credential, io);
        if (!ai) out << "AI setup: not checked - " << ai.error().full_text() << "\n";
        out << std::flush;
        co_return 0;
      });
  if (!reached && !outcome) {
    out << "Cluster: not checked - " << outcome.error().message;
    for (const auto& cause : outcome.error().causes) out << ": " << cause;
    out << "\n\n" << std::flush;
    co_return 0;
  }
  co_return outcome;
}

}  // namespace korvel::entry
