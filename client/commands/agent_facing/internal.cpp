// `korvel internal`: what agent hooks and the node run inside a node-started session. A hook
// that finds no session has nothing to report and succeeds; the per-turn reports never fail
// their hook once a token is found.
#include "client/commands/gen/handlers_agent_facing.h"

#include <cerrno>
#include <cstdlib>
#include <ostream>

#include "client/cli/value_rules.h"
#include "client/commands/agent_facing/hook_payload.h"
#include "client/commands/agent_facing/hook_transcript.h"
#include "client/commands/product_variables.h"
#include "client/tool_framework/tool_connection.h"
#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/files/standard_descriptors.h"
#include "core/result/result_try.h"
#include "core/text_trim.h"
#include "node/ask.h"
#include "node/request.h"
#include "platform/environment_variables.h"
#include "platform/local_boundary/child_start.h"
#include "platform/product_environment.h"
#include "protocol/sessions.h"
#include "protocol/teams.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace internal = cli::internal;
using M = ServerMessage;

namespace {

// An id given on the command line wins; the environment is read only when there is none. An empty
// result means that neither source named a session, and each caller decides whether that ends the
// hook quietly or is an error.
std::optional<json::Uuid> session_of(const std::optional<json::Uuid>& given) {
  return given ? given : reports::read_env_uuid("SESSION_ID");
}

// The payload of a hook that can go on without it: one that never ended is told in one line and
// taken as none.
std::optional<json::Value> optional_hook_payload(std::ostream& err) {
  // Two layers come back: the outer result fails when the read does, and the value inside may
  // itself be empty. An empty payload is therefore passed on as none without a note, while a
  // failed read prints the note and then becomes none as well.
  auto payload = read_hook_payload(files::standard_input());
  if (payload) return std::move(*payload);
  err << "note: " << payload.error().message << "; the hook goes on without it\n" << std::flush;
  return std::nullopt;
}

// Connects to the session's node and sends one message; nothing is awaited.
asio::awaitable<Status<>> send_once(EndpointContext& context, const ClientMessage& message) {
  // The status returned is that of the connection or the send, so success here does not mean that
  // the node accepted the message.
  context.require_endpoint();
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await tool_framework::connect_daemon_with_context(context.endpoint));
  co_return co_await connection.send(message);
}

}  // namespace

// The session is looked for before the name is judged. Outside a session even a blank name
// succeeds; inside one, a name of nothing but spaces is trimmed to empty and refused before any
// connection is made.
asio::awaitable<Status<>> run(const internal::NameSession& args, EndpointContext& context) {
  const auto session = session_of(args.session_id);
  if (!session) co_return Unit{};
  const std::string name = trim_white_space(args.name);
  if (name.empty()) co_return Error{"session name cannot be empty"};
  context.require_endpoint();
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await tool_framework::connect_daemon_with_context(context.endpoint));
  // The typed message is kept beside its ClientMessage wrapper because declared_answers works from
  // the typed one, while send takes the wrapped one.
  const ClientMessage::RenameSession rename{*session, name};
  const ClientMessage request{rename};
  const node::Accepts updated = node::declared_answers(rename);
  // Both the send and the wait pass their failure on, so a rename that the node refuses fails the
  // command. The stop hook below differs: it discards the outcome of its wait.
  KORVEL_CO_TRY(co_await connection.send(request));
  KORVEL_CO_TRY(co_await node::ask_node(connection, nullptr, updated, &context.io.err,
                                        context.io.reply_timeout));
  co_return Unit{};
}

asio::awaitable<Status<>> run(const internal::Stop& args, EndpointContext& context) {
  const auto role = read_prefixed_env_var("TEAM_ROLE");
  // A leader leaves before standard input, the transcript or the node is touched. An unset role,
  // or one with another value, goes on as a worker.
  if (role.kind == LookupResult::Kind::value && role.value == "leader") co_return Unit{};
  const auto team = args.team_id ? args.team_id : reports::read_env_uuid("TEAM_ID");
  const auto session = session_of(args.session_id);
  // The order of these two tests matters: without a team there is nothing to report and the hook
  // succeeds, even if the session is missing too. With a team but no session the report cannot be
  // addressed, which is an error.
  if (!team) co_return Unit{};
  if (!session) co_return Error{"missing --session-id and KORVEL_SESSION_ID/OLMET_SESSION_ID env"};
  std::optional<std::string> path;
  // A transcript named on the command line means standard input is not read at all. Otherwise the
  // path comes from the hook's payload, and a payload without one leaves `path` empty.
  if (args.transcript) {
    path = files::path_utf8(*args.transcript);
  } else if (auto payload = optional_hook_payload(context.io.err)) {
    path = payload_text(*payload, "transcript_path");
  }
  std::optional<std::string> result;
  // The transcript is read before the node is connected to, so a slow file system does not hold a
  // connection open. Without a path or an answer the report still goes out, with an empty result.
  if (path) result = co_await transcript_last_answer(*path, context.io.scope, context.io.err);
  context.require_endpoint();
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await tool_framework::connect_daemon_with_context(context.endpoint));
  // This has two outcomes here: false with the failure flag, and empty without it. It is never set
  // to true, so a plain stop makes no claim of success.
  std::optional<bool> success;
  if (args.failure) success = false;
  const ClientMessage::ReportWorkerResult report{*team, *session, success, result,
                                                 proto::WorkerReportSource::StopHookFallback};
  const ClientMessage request{report};
  // Up to and including this send a failure is returned to the hook; after it the report has left
  // and the wait can no longer change the exit.
  KORVEL_CO_TRY(co_await connection.send(request));
  // The node may tell the team's change before its answer: either ends the wait, for this
  // worker's team alone.
  const node::Accepts done = [&report](const ServerMessage& m) {
    using Declared = proto::ReplyOf<ClientMessage::ReportWorkerResult>;
    // The lambda holds `report` by reference, which works because `report` lives in this
    // coroutine's frame until the wait below has ended.
    return node::answers(m, report) || node::answers_with(m, report, Declared::progress{});
  };
  // The report is made; whatever the node answers, the worker's hook has done its part.
  (void)co_await node::ask_node(connection, nullptr, done, &context.io.err,
                                context.io.reply_timeout, node::NodeErrors::answer);
  co_return Unit{};
}

// One of three reports is built, then sent by the shared call at the end. The subagent flag is
// tested first, so it wins over the failed flag. A branch either fills `report` or returns, which
// is what allows it to be dereferenced at the end.
asio::awaitable<Status<>> run(const internal::NotifyState& args, EndpointContext& context) {
  const auto session = session_of(args.session_id);
  if (!session) co_return Unit{};
  std::optional<ClientMessage> report;
  if (args.subagent) {
    KORVEL_CO_ASSIGN_OR_RETURN(const auto payload, read_hook_payload(files::standard_input()));
    // The event is made from the payload alone, so an empty payload, or one that yields no event,
    // ends the hook with success and sends nothing. The failed-turn branch below follows the same
    // rule.
    if (!payload) co_return Unit{};
    auto event = subagent_event_from_hook_payload(*payload);
    if (!event) co_return Unit{};
    report = ClientMessage{ClientMessage::ReportSessionSubagent{*session, std::move(*event)}};
  } else if (args.failed) {
    KORVEL_CO_ASSIGN_OR_RETURN(const auto payload, read_hook_payload(files::standard_input()));
    if (!payload) co_return Unit{};
    auto failure = turn_failure_from_hook_payload(*payload);
    if (!failure) co_return Unit{};
    report =
        ClientMessage{ClientMessage::AgentTurnFailed{*session, failure->error, failure->message}};
  } else {
    // Waiting is the default: with neither flag this is true, with idle alone it is false, and
    // with both flags waiting wins.
    const bool waiting = args.waiting || !args.idle;
    // The payload is read for an idle report too, because the conversation id further down comes
    // from it in either state.
    const auto payload = optional_hook_payload(context.io.err);
    ClientMessage::SetSessionAttention attention{};
    attention.session_id = *session;
    attention.waiting = waiting;
    if (waiting) {
      attention.reason = args.reason;
      attention.prompt = args.prompt;
      // The prompt is taken from the first source that has one: the command line, the question in
      // the payload, then the transcript's last answer. The transcript comes last because reading
      // it can take seconds.
      if (!attention.prompt && payload) {
        attention.prompt = hook_question_text(*payload);
        if (!attention.prompt) {
          // The kind is tested before as_object, and again before as_string, so a payload that is
          // not an object, or a path that is not a string, just leaves the prompt empty.
          const json::Value* path = payload->kind() == json::Kind::Object
                                        ? payload->as_object().find("transcript_path")
                                        : nullptr;
          if (path != nullptr && path->kind() == json::Kind::String) {
            // This refers into `payload`, which must therefore stay alive and unchanged until the
            // awaited read is over.
            const std::string& named = path->as_string();
            attention.prompt =
                co_await transcript_last_answer(named, context.io.scope, context.io.err);
          }
        }
      }
    }
    if (payload) attention.conversation_id = payload_text(*payload, "session_id");
    report = ClientMessage{std::move(attention)};
  }
  // A node that cannot be reached must not fail the agent's hook.
  (void)co_await send_once(context, *report);
  co_return Unit{};
}

Status<> run(const internal::PluginExec& args, LocalContext& context) {
  // The calls to front() and begin() + 1 below need at least one element.
  if (args.argv.empty()) return Error{"no command to run"};
  // The pairs go into this process's own environment, because the command is run in its place. The
  // first pair that cannot be set ends the run before the command starts.
  for (const auto& pair : args.env) {
    const auto [key, value] = cli::split_key_value(pair);
    if (auto set = platform::set_environment_variable(key, value); !set) {
      return Error{"setting " + key + " for the command", files::os_error_text(set.error())};
    }
  }
  // Text still buffered in these streams could be lost once another program takes this one's
  // place, so both are flushed first.
  context.io.out << std::flush;
  context.io.err << std::flush;
  // The command gets what this wrapper was given (its caller declared it), and the pairs; this
  // program ends as it ends.
  const auto failure = platform::local_boundary::run_in_this_programs_place(
      platform::local_boundary::Program::recorded(args.argv.front()),
      {args.argv.begin() + 1, args.argv.end()},
      {.product = platform::local_boundary::ProductVariables::handed_on});
  // This is reached only when the start failed. A refusal carries its own words; an empty one
  // means the operating system's error code explains the failure.
  return Error{"failed to start " + args.argv.front(),
               failure.refusal.empty() ? files::os_error_text(failure.code) : failure.refusal};
}

}  // namespace korvel::commands
