/*
 * Runs the doctor's two node checks, the cluster and then the AI set-up, and turns each failure
 * into a "not checked" line. Each check opens a connection of its own, so a connection lost in the
 * first does not spoil the second. Nothing is returned to the caller: the printed report is the
 * only result.
 */
#include <iostream>

#include "client/cluster_doctor/doctor_steps.h"
#include "client/commands/local_node/doctor_node_steps.h"
#include "client/tool_framework/tool_connection.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "platform/terminal.h"

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

using Step = asio::awaitable<Status<>> (*)(node::NodeConnection&, bool, bool,
                                           const cluster_doctor::DoctorIo&);

// One step on a connection of its own; a node that cannot be reached fails the step alone.
asio::awaitable<Status<>> on_node(const tool_framework::Endpoint& endpoint, Step step, bool fix,
                                  bool credential, const cluster_doctor::DoctorIo& io) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node,
                             co_await tool_framework::connect_daemon_with_context(endpoint));
  // The step takes the connection by reference, so it must be awaited here, while `node` still
  // lives in this coroutine's frame.
  co_return co_await step(node, fix, credential, io);
}

}  // namespace

asio::awaitable<void> run_doctor_node_steps(const Result<tool_framework::Endpoint>& endpoint,
                                            bool fix, CommandIo& io) {
  std::ostream& out = io.out;
  // Without an endpoint neither check can run, so both sections are still printed, each with the
  // same reason.
  if (!endpoint) {
    const std::string why = one_line_text(endpoint.error().full_text());
    out << "Cluster: not checked - " << why << "\n\nAI setup: not checked - " << why << "\n"
        << std::flush;
    co_return;
  }
  const tool_framework::Endpoint& reached = *endpoint;
  // The terminal is asked about only when the input is `std::cin` itself; any other stream counts
  // as not interactive, even if the process has a terminal. The connect function holds a reference
  // to the caller's endpoint, so it must not be used after that endpoint is gone.
  const cluster_doctor::DoctorIo doctor_io{
      io.in,
      out,
      io.err,
      &io.in == &std::cin && platform::is_terminal(platform::StandardStream::input),
      node::reply_timeout(),
      [&reached] { return tool_framework::connect_daemon_with_context(reached); }};
  const bool credential = cluster_doctor::is_session_credential(endpoint->token);
  auto cluster =
      co_await on_node(*endpoint, &cluster_doctor::run_cluster_doctor, fix, credential, doctor_io);
  // A failure is printed and the run goes on, so the AI set-up is checked even when the cluster
  // could not be.
  if (!cluster)
    out << "Cluster: not checked - " << one_line_text(cluster.error().full_text()) << "\n";
  out << "\n";
  auto ai = co_await on_node(*endpoint, &cluster_doctor::print_ai_setup_check, fix, credential,
                             doctor_io);
  if (!ai) out << "AI setup: not checked - " << one_line_text(ai.error().full_text()) << "\n";
  out << std::flush;
}

}  // namespace korvel::commands
