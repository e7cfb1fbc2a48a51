// `korvel history list|show|restore`: the change history the cluster's nodes record, read from
// and restored through the connected node. Each run asks at most once for the cluster status
// (to name nodes) and then sends exactly one history request.

#include <fmt/format.h>

#include <ostream>

#include "client/commands/gen/handlers_work_groups.h"
#include "client/factory/names.h"
#include "client/history/change_text/change_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/ask.h"
#include "node/request.h"
#include "protocol/agents.h"
#include "protocol/cluster.h"
#include "protocol/codec/write.h"
#include "protocol/json/value.h"

namespace korvel::commands {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

// A field of an entry (its target, actor, summary, a node's name) keeps to the line it is put in.
std::string entry_field_text(std::string_view text) {
  return one_line_text(text);
}

// The cluster as the connected node sees it; a node `error` fails with its message alone.
asio::awaitable<Result<proto::ClusterInfo>> request_cluster_status(ConnectedContext& context) {
  const ClientMessage request{ClientMessage::ClusterStatus{}};
  if (auto sent = co_await context.node.send(request); !sent) co_return std::move(sent).error();
  const node::Accepts status = node::holds<M::ClusterStatus>;
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask_node(context.node, nullptr, status, &context.io.err,
                                          context.io.reply_timeout, node::NodeErrors::answer));
  if (const auto* error = reply.get_if<M::Error>()) {
    co_return Error{one_line_text(error->message)};
  }
  co_return std::move(reply.get<M::ClusterStatus>().cluster);
}

// The id to address for --node: none without it; the cluster is asked only when it is given.
asio::awaitable<Result<std::optional<std::string>>> node_argument(
    ConnectedContext& context, const std::optional<std::string>& node) {
  if (!node) co_return std::optional<std::string>();
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await request_cluster_status(context));
  auto id = factory::resolve_cluster_node_by_name(cluster, *node);
  if (!id) co_return Error{one_line_text(id.error().message)};
  co_return std::optional<std::string>(json::to_string(*id));
}

// The one wait every history request shares; the caller takes its own kind and calls any other
// history reply unexpected.
// The history's answer: of the request's own kind, the one about its own entry (another is
// passed over); of the history's other kinds, any (the command calls it unexpected).
template <class Request>
asio::awaitable<Result<ServerMessage>> history_reply(ConnectedContext& context,
                                                     const Request& asked) {
  const ClientMessage request{asked};
  const node::Accepts history = [&asked](const ServerMessage& m) {
    if (node::is_one_of(m, typename proto::ReplyOf<Request>::replies{})) {
      return node::answers(m, asked);
    }
    return m.holds<M::ChangeHistory>() || m.holds<M::ChangeEntryDetail>() ||
           m.holds<M::ChangeRestored>();
  };
  co_return co_await node::ask_node(context.node, &request, history, &context.io.err,
                                    context.io.reply_timeout);
}

Error unexpected(const ServerMessage& reply) {
  return Error{"unexpected response: " + node::server_message_type_name(reply)};
}

}  // namespace

asio::awaitable<Status<>> run(const cli::history::List& args, ConnectedContext& context) {
  auto kind = change_history::parse_history_kind(args.kind);
  if (!kind) co_return Error{one_line_text(kind.error().message)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await request_cluster_status(context));
  std::optional<std::string> node_id;
  if (args.node) {
    auto id = factory::resolve_cluster_node_by_name(cluster, *args.node);
    if (!id) co_return Error{one_line_text(id.error().message)};
    node_id = json::to_string(*id);
  }
  const ClientMessage::ListChangeHistory request{node_id, *kind, args.limit};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await history_reply(context, request));
  const auto* history = reply.get_if<M::ChangeHistory>();
  if (history == nullptr) co_return unexpected(reply);
  if (args.json) {
    json::Object out;
    out.insert("entries", codec::to_json_value(history->entries));
    out.insert("unreachable_nodes", codec::to_json_value(history->unreachable_nodes));
    context.io.out << json::to_pretty(json::Value(std::move(out))) << '\n';
    co_return Unit{};
  }
  context.io.out << change_history::render_change_history(
      history->entries, history->unreachable_nodes,
      change_history::node_labels_from_cluster(cluster), entry_field_text);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::history::Show& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node_id, co_await node_argument(context, args.node));
  const ClientMessage::GetChangeEntry request{node_id, args.id};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await history_reply(context, request));
  const auto* shown = reply.get_if<M::ChangeEntryDetail>();
  if (shown == nullptr) co_return unexpected(reply);
  if (args.json) {
    context.io.out << json::to_pretty(to_json_value(shown->detail)) << '\n';
    co_return Unit{};
  }
  const change_history::TextFilter content =
      context.io.out_is_terminal ? terminal_safe_text : change_history::as_is;
  context.io.out << change_history::render_change_entry_detail(shown->detail, entry_field_text,
                                                               content);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::history::Restore& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node_id, co_await node_argument(context, args.node));
  const ClientMessage::RestoreChange request{node_id, args.id};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await history_reply(context, request));
  const auto* restored = reply.get_if<M::ChangeRestored>();
  if (restored == nullptr) co_return unexpected(reply);
  if (!restored->ok) co_return Error{"restore failed: " + one_line_text(restored->message)};
  context.io.out << one_line_text(restored->message) << '\n';
  co_return Unit{};
}

}  // namespace korvel::commands
