// The `team` subcommands on a node: the team lifecycle, its roster and merges, and the messages
// and results of its members.
#include "client/commands/gen/handlers_team.h"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <ostream>

#include "client/commands/command_steps.h"
#include "client/commands/product_variables.h"
#include "client/commands/team_values.h"
#include "client/commands/tool_runs.h"
#include "client/mcp/server/team_server.h"
#include "client/node_requests/teams.h"
#include "client/scope/command_scope.h"
#include "client/scope/terminal_mode.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/ask.h"
#include "node/request.h"
#include "platform/product_environment.h"
#include "protocol/codec/json_io.h"
#include "protocol/json/pretty_text.h"
#include "protocol/json/timestamp.h"
#include "protocol/sessions.h"
#include "protocol/teams.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace team = cli::team;
using node::holds;
using M = ServerMessage;

namespace {

template <class T>
std::string pretty_json(const T& value) {
  return json::reindent_pretty(codec::to_json_text(value));
}

std::string kind_of(const proto::TeamAgent& agent) {
  return std::string(team_agent_kind_name(agent));
}

std::string worker_kind(const proto::Team& team, const json::Uuid& worker) {
  const auto found = team.worker_agents.find(uuid_text(worker));
  return found == team.worker_agents.end() ? "claude" : kind_of(found->second);
}

std::string lower_status(proto::TeamStatus status) {
  return std::string(proto::wire_name(status));
}

std::string status_name(proto::TeamStatus status) {
  return std::string(proto::debug_name(status));
}

std::string optional_bool(std::optional<bool> value) {
  return value ? (*value ? "true" : "false") : "?";
}

std::string optional_uuid(const std::optional<json::Uuid>& id) {
  return id ? uuid_text(*id) : "?";
}

Result<std::optional<proto::ModelTier>> tier_of(const std::optional<std::string>& text) {
  if (!text) return std::optional<proto::ModelTier>();
  auto tier = model_tier_from_word(*text);
  if (!tier) {
    return Error{fmt::format("unknown tier '{}' (expected fast, balanced, or deep)",
                             terminal_safe_text(*text))};
  }
  return std::optional<proto::ModelTier>(*tier);
}

// The team asked for, out of the node's list (a list of other teams is not its answer).
asio::awaitable<Result<proto::Team>> first_team(ConnectedContext& context, const json::Uuid& id,
                                                std::string missing) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::get_team(context, id));
  const proto::Team* team = node_requests::team_of(id, reply);
  if (team == nullptr) co_return Error{std::move(missing)};
  co_return *team;
}

}  // namespace

asio::awaitable<Status<>> run(const team::Ls& args, ConnectedContext& context) {
  log_event(context, LogLevel::info, "listing teams");
  auto reply = co_await node_requests::list_teams(context);
  if (!reply) {
    log_node_refusal(context, reply.error(), "server returned error listing teams");
    co_return std::move(reply).error();
  }
  const auto& teams = reply->teams;
  log_event(context, LogLevel::debug, "received team list",
            {{"count", std::to_string(teams.size())}});
  std::ostream& out = context.io.out;
  if (args.json) {
    out << pretty_json(teams) << '\n';
    co_return Unit{};
  }
  if (teams.empty()) {
    out << "No active teams.\n";
    co_return Unit{};
  }
  out << fmt::format("{:<38} {:<20} {:<10} {:<10} {:<8} NAME\n", "ID", "LEADER SESSION", "AGENT",
                     "STATUS", "WORKERS");
  for (const auto& t : teams) {
    out << fmt::format("{:<38} {:<20} {:<10} {:<10} {:<8} {}\n", uuid_text(t.id),
                       uuid_text(t.leader_session_id), kind_of(t.leader_agent),
                       lower_status(t.status), t.worker_session_ids.size(), one_line_text(t.name));
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Get& args, ConnectedContext& context) {
  const std::string id = uuid_text(args.team_id);
  log_event(context, LogLevel::info, "getting team", {{"team_id", id}});
  auto found = co_await first_team(context, args.team_id, "team " + id + " not found");
  if (!found) {
    log_node_refusal(context, found.error(), "server returned error getting team",
                     LogField{"team_id", id});
    co_return std::move(found).error();
  }
  log_event(context, LogLevel::debug, "received team detail", {{"team_id", id}});
  const proto::Team& t = *found;
  std::ostream& out = context.io.out;
  if (args.json) {
    out << pretty_json(t) << '\n';
    co_return Unit{};
  }
  out << "Team:    " << uuid_text(t.id) << '\n'
      << "Name:    " << one_line_text(t.name) << '\n'
      << "Status:  " << status_name(t.status) << '\n'
      << "Leader:  " << uuid_text(t.leader_session_id) << " [" << kind_of(t.leader_agent) << "]\n"
      << "Workers: " << t.worker_session_ids.size() << '\n';
  for (const auto& worker : t.worker_session_ids) {
    out << "  - " << uuid_text(worker) << " [" << worker_kind(t, worker) << "]\n";
  }
  if (t.final_result) out << "Result:  " << terminal_safe_text(*t.final_result) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Create& args, ConnectedContext& context) {
  ClientMessage::CreateTeam create{};
  create.name = args.name;
  create.working_dir = args.working_dir;
  create.project_id = args.project_id;
  create.agent = build_team_agent(args.agent, args.model, args.custom_cmd, args.args);
  if (args.permission_mode) {
    auto mode = permission_mode_from_word(*args.permission_mode);
    if (!mode) co_return Error{"invalid --permission-mode"};
    create.permission_mode = *mode;
  }
  create.headless = args.headless;
  create.node_id = args.node_id;
  create.origin = team_origin_from_env();
  log_event(context, LogLevel::info, "creating team",
            {{"name", args.name},
             {"agent", kind_of(*create.agent)},
             {"headless", args.headless ? "true" : "false"}});
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, create));
  const auto& made = reply;
  const std::string id = uuid_text(made.team.id);
  context.io.out << "Team " << id << " created.\n";
  if (!made.leader_session) {
    context.io.out << "Headless team (no leader session). Drive workers with `korvel team assign "
                   << id << " ...`.\n";
  } else {
    context.io.out << "Leader session: " << uuid_text(made.leader_session->id) << " ["
                   << kind_of(made.team.leader_agent) << "]\n";
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::SpawnWorker& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto tier, tier_of(args.tier));
  ClientMessage::SpawnWorker spawn{};
  spawn.team_id = args.team_id;
  spawn.working_dir = args.working_dir;
  spawn.name = args.name;
  spawn.agent = build_team_agent(args.agent, args.model, args.custom_cmd, args.args);
  spawn.role = args.role;
  spawn.tier = tier;
  log_event(context, LogLevel::info, "spawning worker",
            {{"team_id", uuid_text(args.team_id)}, {"agent", kind_of(*spawn.agent)}});
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, spawn));
  const auto& made = reply;
  context.io.out << "Worker " << uuid_text(made.worker_session.id) << " spawned ["
                 << worker_kind(made.team, made.worker_session.id) << "] under team "
                 << uuid_text(made.team.id) << ".\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Delete& args, ConnectedContext& context) {
  const std::string id = uuid_text(args.team_id);
  log_event(context, LogLevel::info, "deleting team", {{"team_id", id}});
  const ClientMessage::DeleteTeam request{args.team_id};
  auto reply = co_await ask(context, request);
  if (!reply) {
    log_node_refusal(context, reply.error(), "server returned error deleting team",
                     LogField{"team_id", id});
    co_return std::move(reply).error();
  }
  const std::string gone = uuid_text(reply->team_id);
  log_event(context, LogLevel::debug, "team deleted", {{"team_id", gone}});
  context.io.out << "Team " << gone << " deleted.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Status&, ConnectedContext& context) {
  const auto session = reports::read_env_uuid("SESSION_ID");
  const auto team_id = reports::read_env_uuid("TEAM_ID");
  const auto role = read_prefixed_env_var("TEAM_ROLE");
  if (!team_id) {
    context.io.out << std::flush;
    context.io.err << "not running inside a Korvel team session\n" << std::flush;
    scope::restore_terminal_now();
    std::_Exit(1);
  }
  std::ostream& out = context.io.out;
  out << "team_id:    " << uuid_text(*team_id) << '\n';
  if (session) out << "session_id: " << uuid_text(*session) << '\n';
  if (role.kind == LookupResult::Kind::value) {
    out << "role:       " << one_line_text(role.value) << '\n';
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::get_team(context, *team_id));
  if (const proto::Team* team = node_requests::team_of(*team_id, reply)) {
    const auto& t = *team;
    out << "name:       " << one_line_text(t.name) << '\n'
        << "status:     " << status_name(t.status) << '\n'
        << "workers:    " << t.worker_session_ids.size() << '\n';
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Workers& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto found,
                             co_await first_team(context, args.team_id, "team not found"));
  const proto::Team& t = found;
  std::ostream& out = context.io.out;
  if (args.json) {
    out << pretty_json(t) << '\n';
    co_return Unit{};
  }
  out << fmt::format("{:<38} {:<8} {:<10} STATUS\n", "ID", "AGENT", "ROLE");
  out << fmt::format("{:<38} {:<8} {:<10} {}\n", uuid_text(t.leader_session_id),
                     kind_of(t.leader_agent), "leader", lower_status(t.status));
  for (const auto& worker : t.worker_session_ids) {
    std::string status = "pending";
    const auto result = t.worker_results.find(uuid_text(worker));
    if (result != t.worker_results.end()) {
      const proto::WorkerResult& r = result->second;
      if (r.reported_via == proto::WorkerReportSource::StopHookFallback) {
        status = "exited(unverified)";
      } else if (!r.success) {
        status = "reported(unknown)";
      } else {
        status = *r.success ? "reported(success)" : "reported(failure)";
      }
    }
    out << fmt::format("{:<38} {:<8} {:<10} {}\n", uuid_text(worker), worker_kind(t, worker),
                       "worker", status);
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Roster& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply,
                             co_await node_requests::team_roster(context, args.team_id));
  const auto& roster = reply;
  std::ostream& out = context.io.out;
  if (args.json) {
    const std::string compact =
        "{\"members\":" + codec::to_json_text(roster.members) +
        ",\"queued_assignments\":" + codec::to_json_text(roster.queued_assignments) + "}";
    out << json::reindent_pretty(compact) << '\n';
    co_return Unit{};
  }
  out << fmt::format("{:<38} {:<14} {:<10} {:<9} {:<7} {:<34} RESULT\n", "ID", "NAME", "ROLE",
                     "STATE", "CTX", "BRANCH");
  for (const auto& m : roster.members) {
    std::string ctx = "-";
    if (m.usage && m.usage->context_pct) ctx = std::to_string(*m.usage->context_pct) + "%";
    std::string result = "-";
    if (m.result) {
      if (m.result->reported_via == proto::WorkerReportSource::StopHookFallback) {
        result = "unverified";
      } else if (!m.result->success) {
        result = "unknown";
      } else {
        result = *m.result->success ? "success" : "failure";
      }
    }
    out << fmt::format("{:<38} {:<14} {:<10} {:<9} {:<7} {:<34} {}\n", uuid_text(m.session_id),
                       safe_or_dash(m.name), safe_or_dash(m.role), proto::wire_name(m.state), ctx,
                       safe_or_dash(m.branch), result);
  }
  std::size_t n = 0;
  for (const auto& queued : roster.queued_assignments) {
    out << "queued #" << ++n << ": "
        << (queued.name ? one_line_text(*queued.name) : std::string("unnamed")) << " ("
        << uuid_text(queued.id) << ")\n";
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Models& args, ConnectedContext& context) {
  ClientMessage::ListAgentModels list{};
  list.provider = args.provider;
  list.refresh = args.refresh;
  if (args.node) list.node_id = uuid_text(*args.node);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, list));
  const auto& listed = reply;
  if (listed.error) co_return Error{"error: " + one_line_text(*listed.error)};
  std::ostream& out = context.io.out;
  if (args.json) {
    out << pretty_json(listed.models) << '\n';
    co_return Unit{};
  }
  if (listed.models.empty()) {
    out << "no models available\n";
    co_return Unit{};
  }
  for (const auto& m : listed.models) {
    out << fmt::format("{} {:<10} {:<28} {:<9} {}\n", m.recommended ? "*" : " ",
                       one_line_text(m.provider), one_line_text(m.id), proto::wire_name(m.tier),
                       proto::wire_name(m.source));
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Merge& args, ConnectedContext& context) {
  ClientMessage::TeamMerge merge{};
  merge.team_id = args.team_id;
  if (!args.workers.empty()) merge.worker_session_ids = args.workers;
  merge.target_branch = args.target_branch;
  merge.dry_run = !args.apply;
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, merge));
  const auto& result = reply;
  std::ostream& out = context.io.out;
  out << (result.dry_run ? "Preview" : "Merged") << " into " << one_line_text(result.target_branch)
      << '\n';
  for (const auto& e : result.entries) {
    std::string status;
    if (e.error) {
      status = "error: " + one_line_text(*e.error);
    } else if (!e.conflicts.empty()) {
      status = "conflicts: ";
      for (std::size_t i = 0; i < e.conflicts.size(); ++i) {
        if (i) status += ", ";
        status += one_line_text(e.conflicts[i]);
      }
    } else {
      status = e.merged ? "merged" : "clean";
    }
    out << fmt::format("  {:<34} +{:<4} {:<3} files  {}\n", one_line_text(e.branch),
                       e.ahead_commits, e.changed_files.size(), status);
  }
  co_return Unit{};
}

namespace {

// A worker started for `handoff` or `assign` shows on the error stream, whoever it belongs to;
// the other messages of their streams are passed over.
std::function<void(const ServerMessage&)> print_spawned(std::ostream& err) {
  return [&err](const ServerMessage& message) {
    if (const auto* spawned = message.get_if<M::WorkerSpawned>()) {
      err << "Worker spawned: " << uuid_text(spawned->worker_session.id) << '\n' << std::flush;
    }
  };
}

}  // namespace

asio::awaitable<Status<>> run(const team::Handoff& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto tier, tier_of(args.tier));
  ClientMessage::Handoff handoff{};
  handoff.team_id = args.team_id;
  handoff.worker_name = args.name;
  handoff.working_dir = args.working_dir;
  handoff.prompt = args.prompt;
  handoff.agent = build_team_agent(args.agent, args.model, args.custom_cmd, {});
  handoff.role = args.role;
  handoff.tier = tier;
  handoff.timeout_ms = node_requests::timeout_ms(args.timeout);
  const auto bound = requested_wait(args.timeout, context.io.reply_timeout);
  const auto spawned = print_spawned(context.io.err);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node::ask_stream(context.node, handoff, spawned,
                                                                   &context.io.err, bound));
  const auto& result = reply;
  if (result.completed) {
    context.io.out << "Worker " << uuid_text(result.worker_session_id)
                   << " reported success=" << optional_bool(result.success)
                   << " result=" << terminal_safe_text(result.result.value_or("")) << '\n';
  } else {
    context.io.out << "Handoff timed out for worker " << uuid_text(result.worker_session_id)
                   << "; resume with --wait-id " << optional_uuid(result.wait_id) << '\n';
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Assign& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto tier, tier_of(args.tier));
  ClientMessage::Assign assign{};
  assign.team_id = args.team_id;
  assign.worker_name = args.name;
  assign.working_dir = args.working_dir;
  assign.prompt = args.prompt;
  assign.agent = build_team_agent(args.agent, args.model, args.custom_cmd, {});
  assign.role = args.role;
  assign.tier = tier;
  const auto spawned = print_spawned(context.io.err);
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask_stream(context.node, assign, spawned, &context.io.err,
                                            context.io.reply_timeout));
  const auto& assigned = reply;
  if (assigned.worker_session_id) {
    context.io.out << uuid_text(*assigned.worker_session_id) << '\n';
  } else if (assigned.queued) {
    context.io.err << "Queued at position " << assigned.queue_position.value_or(0)
                   << " (assignment " << optional_uuid(assigned.assignment_id)
                   << "); starts when a worker slot frees.\n";
  } else {
    context.io.err << "Assignment accepted but no worker id returned.\n";
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Wait& args, ConnectedContext& context) {
  ClientMessage::TeamWait wait{};
  wait.team_id = args.team_id;
  wait.for_session_ids = args.for_workers;
  wait.timeout_ms = node_requests::timeout_ms(args.timeout);
  wait.wait_id = args.wait_id;
  const std::chrono::milliseconds bound = requested_wait(args.timeout, context.io.reply_timeout);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, wait, bound));
  const auto& result = reply;
  std::ostream& out = context.io.out;
  for (const auto& id : result.completed_workers) out << "completed " << uuid_text(id) << '\n';
  for (const auto& id : result.pending_workers) out << "pending " << uuid_text(id) << '\n';
  if (result.timed_out) {
    out << "timed out; resume with --wait-id " << optional_uuid(result.wait_id) << '\n';
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Send& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto from, session_id_or_env(args.from, "--from"));
  const ClientMessage::RelayTeamMessage request{args.team_id, from, args.to, args.message};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  KORVEL_CO_ASSIGN_OR_RETURN(auto report, team_delivery_report(args.to, reply.undelivered));
  if (report) context.io.err << *report << '\n';
  context.io.out << "ok\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Inbox& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto session, session_id_or_env(args.session, "--session"));
  std::uint64_t cursor = args.since.value_or(0);
  std::optional<scope::CommandScope::ReaderWatch> readers;
  if (args.watch) readers.emplace(context.io.scope.end_when_reader_leaves());
  while (true) {
    const ClientMessage::GetTeamInbox request{args.team_id, session, cursor};
    KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
    const auto& inbox = reply;
    for (const auto& entry : inbox.messages) {
      std::string line = "{\"delivered_at\":\"" + json::to_string(entry.delivered_at) +
                         "\",\"from\":\"" + uuid_text(entry.from_session_id) + "\",\"payload\":";
      codec::append_json_text(line, entry.payload);
      line += ",\"seq\":" + std::to_string(entry.seq) + "}";
      // A peer's payload could hold what a terminal runs or shows reordered; escaped, the line
      // reads as the same JSON.
      if (context.io.out_is_terminal) line = terminal_safe_json_text(line);
      context.io.out << line << '\n';
    }
    cursor = inbox.next_seq;
    if (!args.watch) break;
    context.io.out << std::flush;
    KORVEL_CO_TRY(co_await context.io.scope.pause(std::chrono::seconds(1)));
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Report& args, ConnectedContext& context) {
  if (args.success == args.failure) {
    co_return Error{"exactly one of --success or --failure is required"};
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto session, session_id_or_env(args.session, "--session"));
  const ClientMessage::ReportWorkerResult report{args.team_id, session, args.success, args.result,
                                                 proto::WorkerReportSource::Explicit};
  const std::function<void(const ServerMessage&)> passed_over = [](const ServerMessage&) {};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask_stream(context.node, report, passed_over, &context.io.err,
                                            context.io.reply_timeout));
  const auto& received = reply;
  context.io.out << "reported " << received.reported_count << '/' << received.total_workers << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::Summary& args, ConnectedContext& context) {
  ClientMessage::UpdateTeam update{};
  update.team_id = args.team_id;
  update.summary = args.result;
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, update));
  context.io.out << "Summary recorded for team " << uuid_text(reply.team.id) << ".\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const team::RefreshContext& args, ConnectedContext& context) {
  const ClientMessage::RefreshTeamLeader request{args.team_id, args.carryover};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  const auto& refresh = reply;
  context.io.out << "Leader " << uuid_text(refresh.leader_session_id)
                 << " restarts with a fresh context in " << refresh.delay_ms / 1000 << "s.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::team::Mcp&, EndpointContext& context) {
  mcp::ToolServer server = mcp::team_server(context.endpoint);
  co_return co_await serve_tools(std::move(server), context);
}

}  // namespace korvel::commands
