// The assistant's look into the running system: a node's daemon log, the applications connected
// to the cluster's nodes, one application's log and its performance recorder. The node relays the
// application requests to the application and its answer back.

#include <fmt/format.h>

#include "client/factory/node_walk.h"
#include "client/history/change_text/change_text.h"
#include "client/mcp/families/assistant/assistant_tools.h"
#include "client/mcp/gen/agent_context_tools.h"
#include "client/node_requests/cluster.h"
#include "client/scope/command_scope.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_request.h"
#include "client/tool_framework/tool_text.h"
#include "core/result/result_try.h"
#include "core/text_case.h"
#include "protocol/cluster.h"
#include "protocol/codec/write.h"
#include "protocol/node_admin.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using codec::to_json_value;

namespace {

// A filter asks the node for this many lines, so that enough of them hold the word.
constexpr std::uint32_t kFilteredLines = 2000;

// What a log tool was asked to show. With `shown` 50 and no word the node is asked for 50 lines;
// with a word it is asked for 2000, and tail_text cuts the matches back to 50.
struct LogTail {
  std::uint32_t shown;              // the lines asked for
  std::optional<std::string> word;  // the filter, lower-cased
  std::uint32_t asked() const { return word ? kFilteredLines : shown; }
};

// Lower-cases the word once, here, for the filtering in tail_text. daemon_log and app_log both
// build their tail with it.
LogTail log_tail_args(std::uint64_t lines,
                      const tool_framework::Checked<std::optional<std::string>>& contains) {
  LogTail tail{static_cast<std::uint32_t>(lines), std::nullopt};
  if (auto word = tool_framework::given(contains)) tail.word = unicode_lower(*word);
  return tail;
}

// The kept lines, the last `shown` of them, and how many that is.
std::pair<std::string, std::size_t> tail_text(const std::vector<std::string>& lines,
                                              const LogTail& tail,
                                              const std::optional<std::string>& token) {
  const std::vector<std::string> kept = filter_log_lines(lines, tail.word, token);
  const std::size_t first = kept.size() > tail.shown ? kept.size() - tail.shown : 0;
  std::string joined;
  for (std::size_t i = first; i < kept.size(); ++i) {
    if (i > first) joined += '\n';
    joined += kept[i];
  }
  // The count is of the lines joined, so a heading built from it can say less than the caller
  // asked for.
  return {std::move(joined), kept.size() - first};
}

// The word has to match exactly, in lower case; anything else is refused before a request is made.
Result<proto::AppPerfAction> parse_app_perf_action(std::string_view text) {
  static constexpr std::pair<std::string_view, proto::AppPerfAction> kActions[] = {
      {"start", proto::AppPerfAction::Start},
      {"stop", proto::AppPerfAction::Stop},
      {"status", proto::AppPerfAction::Status},
      {"report", proto::AppPerfAction::Report}};
  for (const auto& [name, action] : kActions) {
    if (text == name) return action;
  }
  return Error{fmt::format("action must be start, stop, status or report, not {}", text)};
}

// "minutes": none when left out; else a whole number from 1 (the reader judges that far) to
// 2^32 - 1.
Result<std::optional<std::uint32_t>> perf_minutes(
    const tool_framework::Checked<std::optional<std::uint64_t>>& given_minutes) {
  KORVEL_ASSIGN_OR_RETURN(auto minutes, tool_framework::judged(given_minutes));
  if (!minutes) return std::optional<std::uint32_t>();
  // The check has to come before the narrowing: 4294967295 passes, while 4294967296 would turn
  // into 0 in the cast below.
  if (*minutes > 0xFFFFFFFFull) return Error{"minutes must be a positive whole number"};
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*minutes));
}

}  // namespace

// Condenses a recorder report to its "summary" and "hotspots" parts, whichever are there. A value
// that is no object, or has neither part, comes back unchanged, so that an unexpected form is
// still shown and not replaced by an empty object.
json::Value perf_report_summary(json::Value report) {
  if (report.kind() != json::Kind::Object) return report;
  json::Object summary;
  for (const std::string_view key : {"summary", "hotspots"}) {
    // The parts are copied out of `report`, not moved, since `part` only points into it and the
    // function may still return the report itself.
    if (const json::Value* part = report.as_object().find(key)) {
      summary.insert(std::string(key), *part);
    }
  }
  if (summary.empty()) return report;
  return json::Value(std::move(summary));
}

namespace assistant {

using namespace agent_context_tools;

asio::awaitable<Result<std::string>> daemon_log(const DaemonLogArgs& args,
                                                const tool_framework::Endpoint& endpoint) {
  const LogTail tail = log_tail_args(args.lines, args.contains);
  const ClientMessage::GetDaemonLog request{tail.asked(), tool_framework::given(args.node_id)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(endpoint, request));
  const auto& log = reply;
  // The node may send up to 2000 lines for a filtered request; filtering and cutting to the wanted
  // number happen here, on the client's side.
  const auto [joined, count] = tail_text(log.lines, tail, endpoint.token);
  // The clip covers heading and lines together and comes last, so the line count in the heading
  // was taken before any clipping.
  co_return tool_framework::clip_tool_text(
      fmt::format("node {}, {} lines\n{}",
                  tool_framework::redact_secrets(log.node_id, endpoint.token), count, joined),
      tool_framework::kToolTextLimit);
}

asio::awaitable<Result<std::string>> app_clients(const AppClientsArgs& args,
                                                 const tool_framework::Endpoint& endpoint) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto only,
                             tool_framework::read_tool_uuid_arg(args.node_id, "node_id"));
  // The cluster status serves twice: it gives the connected nodes to ask, and at the end the peers
  // that are only named.
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await node_requests::cluster_status(endpoint));
  auto nodes = change_history::connected_node_labels(cluster.cluster, only);
  if (nodes.empty()) co_return Error{"no connected node has that id"};
  // The number left out is reported in two places, on the error stream when there is one and as
  // "not_asked" in the result, so that a shortened listing is not taken for a full one.
  const std::size_t left_out = factory::keep_nodes_asked(nodes);
  if (left_out > 0 && endpoint.err != nullptr) {
    *endpoint.err << "korvel_app_clients: " << factory::nodes_not_asked_text(left_out) << '\n';
  }
  json::Array entries;
  // A wait that runs out closes the call's connection, and a client list names no node: the
  // nodes after a silent one are asked on a new connection, where no late answer of the silent
  // node can come. Once the call itself has ended, the nodes after it are not asked.
  std::optional<std::string> stopped_at;
  // One deadline spans the whole walk. Each node's wait is worked out from it anew, so slow nodes
  // early on cannot make the tool run for a full reply timeout per node.
  const factory::NodeWalkDeadline deadline(node::reply_timeout());
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const auto& [id, name] = nodes[at];
    json::Object entry;
    entry.insert("node", json::Value(name));
    entry.insert("node_id", json::Value(json::to_string(id)));
    const auto asked_at = std::chrono::steady_clock::now();
    // The count of nodes to go includes this one: with 5 nodes and `at` 3 it is 2. `asked_at` is
    // also the start from which a silent node is recognised below.
    const std::chrono::milliseconds wait = deadline.next_wait(nodes.size() - at, asked_at);
    // After the call has ended, the remaining nodes still get an entry each, naming the node at
    // which the listing stopped.
    if (stopped_at) {
      entry.insert("error", json::Value("not asked: the listing stopped at " + *stopped_at));
      entries.push_back(json::Value(std::move(entry)));
      continue;
    }
    // A wait of zero means that the walk's time is used up; the node gets an entry saying so, and
    // no request is sent.
    if (wait.count() == 0) {
      entry.insert("error",
                   json::Value(fmt::format(
                       "not asked: the listing's {} s had passed",
                       std::chrono::ceil<std::chrono::seconds>(deadline.whole()).count())));
      entries.push_back(json::Value(std::move(entry)));
      continue;
    }
    const ClientMessage::ListConnectedClients request{id};
    // The result is kept and not returned on failure, so one failing node becomes an error entry
    // and the answers of the others survive.
    auto reply = co_await ask(endpoint, request, wait);
    // Read once, right after the wait. The order of the branches matters: an answer that came is
    // used even if the call has ended since, and an ended call is reported as such before the
    // elapsed time is looked at.
    const bool call_ended = endpoint.scope != nullptr && endpoint.scope->ended();
    if (reply) {
      entry.insert("clients", to_json_value(reply->clients));
    } else if (call_ended) {
      stopped_at = name + " (" + json::to_string(id) + ")";
      entry.insert("error", json::Value(endpoint.scope->ended_error().message));
    } else if (std::chrono::steady_clock::now() - asked_at >= wait) {
      // A silent node is told from other failures by the time that passed: a failure after the
      // full wait counts as silence, an earlier one is reported with its own text in the last
      // branch. The wait is rounded up, so 1500 ms reads as 2 s.
      entry.insert("error",
                   json::Value(fmt::format("no answer within {} s",
                                           std::chrono::ceil<std::chrono::seconds>(wait).count())));
      if (endpoint.call != nullptr) endpoint.call->close();
    } else {
      entry.insert("error", json::Value(reply.error().full_text()));
    }
    entries.push_back(json::Value(std::move(entry)));
  }
  // A peer the answering node is not connected to cannot be asked: it is named, not left out.
  for (const proto::NodeInfo& peer : cluster.cluster.peers) {
    // When one node was asked for by id, the unconnected peers are of no interest and are skipped.
    if (only || peer.connected) continue;
    json::Object entry;
    entry.insert("node", json::Value(peer.display_name.value_or(json::to_string(peer.id))));
    entry.insert("node_id", json::Value(json::to_string(peer.id)));
    entry.insert("error", json::Value("not asked: the node is not connected"));
    entries.push_back(json::Value(std::move(entry)));
  }
  json::Object result;
  result.insert("nodes", json::Value(std::move(entries)));
  if (left_out > 0)
    result.insert("not_asked", json::Value(factory::nodes_not_asked_text(left_out)));
  co_return tool_framework::tool_text_from_json_value(
      json::Value(std::move(result)), tool_framework::kToolStringLimit, endpoint.token);
}

asio::awaitable<Result<std::string>> app_log(const AppLogArgs& args,
                                             const tool_framework::Endpoint& endpoint) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto client, tool_framework::judged(args.client_id));
  KORVEL_CO_ASSIGN_OR_RETURN(auto node,
                             tool_framework::read_tool_uuid_arg(args.node_id, "node_id"));
  // A source left out means the application's own log; any other word is refused before the node
  // is asked.
  const auto source = tool_framework::given(args.source).value_or("app");
  if (source != "app" && source != "frontend") {
    co_return Error{"source must be app or frontend, not " + source};
  }
  const LogTail tail = log_tail_args(args.lines, args.contains);
  const bool app = source == "app";
  // Both requests fill these two, so the error handling, filtering and heading below are written
  // once for either source.
  std::optional<std::string> error;
  std::vector<std::string> lines;
  if (app) {
    const ClientMessage::GetAppLog request{client, tail.asked(), node};
    KORVEL_CO_ASSIGN_OR_RETURN(auto log, co_await ask(endpoint, request));
    error = std::move(log.error), lines = std::move(log.lines);
  } else {
    const ClientMessage::GetFrontendDiagnostics request{client, tail.asked(), node};
    KORVEL_CO_ASSIGN_OR_RETURN(auto diagnostics, co_await ask(endpoint, request));
    error = std::move(diagnostics.error), lines = std::move(diagnostics.lines);
  }
  // This error came inside a reply that did arrive; a failed request has already left through the
  // macros above.
  if (error) co_return Error{tool_framework::redact_secrets(*error, endpoint.token)};
  const auto [joined, count] = tail_text(lines, tail, endpoint.token);
  co_return tool_framework::clip_tool_text(
      fmt::format("{} of client {}, {} lines\n{}", app ? "app log" : "frontend diagnostics",
                  tool_framework::redact_secrets(client, endpoint.token), count, joined),
      tool_framework::kToolTextLimit);
}

asio::awaitable<Result<std::string>> app_perf(const AppPerfArgs& args,
                                              const tool_framework::Endpoint& endpoint) {
  // All arguments are checked before the one request goes out, so a bad value cannot start or stop
  // a recorder first and be reported afterwards.
  KORVEL_CO_ASSIGN_OR_RETURN(auto client, tool_framework::judged(args.client_id));
  KORVEL_CO_ASSIGN_OR_RETURN(auto action_text, tool_framework::judged(args.action));
  KORVEL_CO_ASSIGN_OR_RETURN(auto action, parse_app_perf_action(action_text));
  KORVEL_CO_ASSIGN_OR_RETURN(auto minutes, perf_minutes(args.minutes));
  KORVEL_CO_ASSIGN_OR_RETURN(auto node,
                             tool_framework::read_tool_uuid_arg(args.node_id, "node_id"));
  const ClientMessage::AppPerf request{client, action, minutes, node};
  // Kept as a result and not unwrapped by the macro, so that the error text can go through
  // redact_secrets before it is returned.
  auto reply = co_await ask(endpoint, request);
  if (!reply)
    co_return Error{tool_framework::redact_secrets(reply.error().full_text(), endpoint.token)};
  const auto& perf = *reply;
  if (perf.error) co_return Error{tool_framework::redact_secrets(*perf.error, endpoint.token)};
  // A reply can hold neither an error nor data; that is answered with a sentence, not treated as a
  // failure.
  if (!perf.json) co_return "performance recorder of client " + client + ": no data";
  // Text that does not parse as JSON is still handed over, redacted and clipped, instead of being
  // dropped.
  auto parsed = json::parse_value(*perf.json);
  if (!parsed)
    co_return tool_framework::clip_tool_text(
        tool_framework::redact_secrets(*perf.json, endpoint.token), tool_framework::kToolTextLimit);
  // Start and status answers are shown as they came. Stop and report fall through to the condensed
  // form, which ends with the command that fetches the full report.
  if (action == proto::AppPerfAction::Start || action == proto::AppPerfAction::Status) {
    co_return tool_framework::tool_text_from_json_value(*parsed, tool_framework::kToolStringLimit,
                                                        endpoint.token);
  }
  std::string text = tool_framework::tool_text_from_json_value(
      perf_report_summary(std::move(*parsed)), tool_framework::kToolStringLimit, endpoint.token);
  // Added after the report has been turned into text, so the limit applied there does not touch
  // the command. The node option is included only when the caller named a node.
  text += "\n\nFull report: korvel logs perf --client " + client;
  if (node) text += " --node " + json::to_string(*node);
  text += " report --out <file>";
  co_return text;
}

}  // namespace assistant

}  // namespace korvel::mcp
