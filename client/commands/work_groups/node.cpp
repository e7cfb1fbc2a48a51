// `korvel node`: who may control a node, the cluster's trust zones, its membership records and
// the rotation of the cluster token.
#include "client/commands/gen/handlers_work_groups.h"

#include <optional>
#include <ostream>

#include "client/commands/command_steps.h"
#include "client/commands/work_groups/trust_zones.h"
#include "client/node_requests/cluster.h"
#include "client/settings/member_line.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text/terminal_text.h"
#include "core/text_trim.h"
#include "identity/identity.h"
#include "protocol/cluster.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace node = cli::node;

namespace {

// The controllers of a node as they are, or as they are after the change when there is one.
asio::awaitable<Result<ServerMessage::NodeControllers>> ask_controllers(
    ConnectedContext& context, const ClientMessage::GetNodeControllers& get,
    const std::optional<ClientMessage::SetNodeControllers>& set) {
  // A change wins over the plain query, and `get` is then not sent. Both requests are answered
  // with the same reply type, so the caller prints the outcome in one way.
  if (set) co_return co_await ask(context, *set);
  co_return co_await ask(context, get);
}

// A rotation reaches every node of the cluster before the node answers.
constexpr std::chrono::minutes kRotationWait{10};

// White space around the id is ignored, but the error quotes the text as it was typed, made safe
// for a terminal.
Result<json::Uuid> parse_node_id(const std::string& text) {
  auto id = json::parse_uuid(trim_white_space(text));
  if (!id) return Error{"invalid node id " + terminal_safe_text(text) + ": must be a UUID"};
  return *id;
}

// Keeps the order given and does not drop duplicates. The first piece that is no UUID fails the
// whole list, so a caller never sends a partly read one.
Result<std::vector<json::Uuid>> parse_node_id_list(const std::vector<std::string>& pieces) {
  std::vector<json::Uuid> ids;
  for (const auto& piece : pieces) {
    // Blank pieces are skipped, not refused: an empty piece followed by one valid id gives a list
    // of one id. Input that is empty or blank throughout gives an empty list, not an error.
    if (trim_white_space(piece).empty()) continue;
    KORVEL_ASSIGN_OR_RETURN(auto id, parse_node_id(piece));
    ids.push_back(id);
  }
  return ids;
}

// Returns the identity trimmed and in lower case, which is the form the admit and revoke requests
// send.
Result<std::string> normalize_identity_arg(const std::string& text) {
  std::string identity = trim_white_space(text);
  for (char& c : identity) {
    // Folds ASCII letters alone, whatever the locale: 'C' is 67, and 67 - 65 + 97 gives 99, which
    // is 'c'. Digits and other bytes stay as they are for the check below to judge.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The parse serves as a check only. Its result is dropped and the normalized text is what the
  // caller gets.
  if (!identity::parse_node_identity_hex(identity)) {
    return Error{"invalid identity " + terminal_safe_text(text) + ": must be 64 hex characters"};
  }
  return identity;
}

// Fits a request whose reply carries a `cluster`; the reply is local, so that member can be moved
// out of it.
template <class Request>
asio::awaitable<Result<proto::ClusterInfo>> cluster_info(ConnectedContext& context,
                                                         const Request& request) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  co_return std::move(reply.cluster);
}

// A cluster without a stored layout counts as one with a default layout, so printing and editing
// need no separate case for it.
proto::TrustZonesConfig layout_of(const proto::ClusterInfo& cluster) {
  return cluster.trust_zones.value_or(proto::TrustZonesConfig{});
}

// Reads the layout, applies the edit and sends the whole layout back; prints what the node then
// holds.
asio::awaitable<Status<>> edit_zones(const node::ZonesCommand& edit, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto status, co_await node_requests::cluster_status(context));
  const proto::ClusterInfo& cluster = status.cluster;
  // Drawn for each edit, whatever its kind, and handed in, so the id is already at hand when the
  // edit is applied.
  KORVEL_CO_ASSIGN_OR_RETURN(auto fresh, json::uuid_from_bytes(crypto::random_uuid_bytes()));
  // An edit that is refused here returns its error before anything is sent, and the node's layout
  // stays as it was.
  KORVEL_CO_ASSIGN_OR_RETURN(auto layout,
                             apply_zone_edit(cluster, layout_of(cluster), edit, fresh));
  // Zones and node assignments travel together, because the message carries the layout and not the
  // single edit.
  ClientMessage::SetTrustZones set{};
  set.zones = layout.zones;
  set.nodes = layout.nodes;
  KORVEL_CO_ASSIGN_OR_RETURN(auto answered, co_await cluster_info(context, set));
  print_zone_layout(layout_of(answered), answered, context.io.out);
  co_return Unit{};
}

// For requests answered with a flag and a message. A reply that is not ok turns into this
// command's error; otherwise the message is printed as one line.
template <class Request>
asio::awaitable<Status<>> acknowledged(ConnectedContext& context, const Request& request) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  const auto& ack = reply;
  // Spelled with `korvel::` because plain `node` in this namespace is the alias for `cli::node`.
  if (!ack.ok) co_return korvel::node::node_error(ack.message);
  context.io.out << one_line_text(ack.message) << '\n';
  co_return Unit{};
}

}  // namespace

// Without a node argument the target stays empty in the request. The lines printed below therefore
// take the id from the answer, which names the node in either case.
asio::awaitable<Status<>> run(const node::Controllers& args, ConnectedContext& context) {
  std::optional<json::Uuid> target;
  if (args.node) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto id, parse_node_id(*args.node));
    target = id;
  }
  const ClientMessage::GetNodeControllers get{target};
  std::optional<ClientMessage::SetNodeControllers> set;
  // `any` is looked at first, so `set` is ignored when both are given. No list at all (nullopt)
  // stands for every node, while an empty list stands for no other node; the two must not be
  // merged.
  if (args.any) {
    set = ClientMessage::SetNodeControllers{target, std::nullopt};
  } else if (args.set) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto ids, parse_node_id_list(*args.set));
    set = ClientMessage::SetNodeControllers{target, std::move(ids)};
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask_controllers(context, get, set));
  const auto& answer = reply;
  const std::string id = uuid_text(answer.node_id);
  std::ostream& out = context.io.out;
  // Printed in addition to the controllers below, not in place of them.
  if (answer.zone) {
    out << id << ": in trust zone " << uuid_text(*answer.zone)
        << "; its controllers follow the zone rules (korvel node zones)\n";
  }
  // The missing value has to be tested before `empty()`, which reads through the optional.
  if (!answer.controllers) {
    out << id << ": every node of the cluster may control it\n";
  } else if (answer.controllers->empty()) {
    out << id << ": no other node may control it\n";
  } else {
    out << id << ": only these nodes may control it:\n";
    for (const auto& controller : *answer.controllers) out << "  " << uuid_text(controller) << '\n';
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const node::Zones&, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto status, co_await node_requests::cluster_status(context));
  print_zone_layout(layout_of(status.cluster), status.cluster, context.io.out);
  co_return Unit{};
}

// The zone edits from here to Assign wrap their arguments in the one command type that
// `edit_zones` takes. `edit` lives in this coroutine's frame, so the reference passed on stays
// valid until the awaited call ends.
asio::awaitable<Status<>> run(const node::Add& args, ConnectedContext& context) {
  const node::ZonesCommand edit{args};
  co_return co_await edit_zones(edit, context);
}

asio::awaitable<Status<>> run(const node::Remove& args, ConnectedContext& context) {
  const node::ZonesCommand edit{args};
  co_return co_await edit_zones(edit, context);
}

asio::awaitable<Status<>> run(const node::Rename& args, ConnectedContext& context) {
  const node::ZonesCommand edit{args};
  co_return co_await edit_zones(edit, context);
}

asio::awaitable<Status<>> run(const node::Rules& args, ConnectedContext& context) {
  const node::ZonesCommand edit{args};
  co_return co_await edit_zones(edit, context);
}

asio::awaitable<Status<>> run(const node::Assign& args, ConnectedContext& context) {
  const node::ZonesCommand edit{args};
  co_return co_await edit_zones(edit, context);
}

asio::awaitable<Status<>> run(const node::Members&, ConnectedContext& context) {
  const ClientMessage::GetClusterMembers request{};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  const auto& records = reply.records;
  // Having no records is not an error: the note is printed, the loop below does nothing and the
  // command succeeds.
  if (records.empty()) {
    context.io.out << "No membership records: this node has not joined a cluster.\n";
  }
  for (const auto& record : records) {
    const settings::MemberLineFields fields{record.admitted, uuid_text(record.node_id),
                                            record.identity, uuid_text(record.issuer),
                                            record.updated_at};
    // The finished line is cleaned as a whole, which covers the text fields the node supplied
    // without treating them one by one.
    context.io.out << one_line_text(settings::format_member_record_line(fields)) << '\n';
  }
  co_return Unit{};
}

// Both arguments are checked before the request is built, the node id first, so a malformed one
// never reaches the node.
asio::awaitable<Status<>> run(const node::Admit& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, parse_node_id(args.node));
  KORVEL_CO_ASSIGN_OR_RETURN(auto identity, normalize_identity_arg(args.identity));
  const ClientMessage::AdmitMember request{id, identity};
  co_return co_await acknowledged(context, request);
}

asio::awaitable<Status<>> run(const node::Revoke& args, ConnectedContext& context) {
  // Checked ahead of the prompt, so nobody is asked to approve an identity that would then be
  // refused.
  KORVEL_CO_ASSIGN_OR_RETURN(auto identity, normalize_identity_arg(args.identity));
  const ClientMessage::RevokeMember request{identity};
  if (!args.yes) {
    // Anything but approval returns from here, before the request is sent. With `yes` the question
    // is skipped.
    KORVEL_CO_TRY(confirm_or_cancel(
        context.io,
        "Revoking a key cuts its node off from every member and rotates the cluster token: "
        "devices that hold only the old token must pair again.",
        approval_text("Revoke this identity? [y/N] ")));
  }
  co_return co_await acknowledged(context, request);
}

asio::awaitable<Status<>> run(const node::RotateToken& args, ConnectedContext& context) {
  // An empty exclude list is valid and rotates the token without naming a node to leave out. A bad
  // id ends the command before the prompt.
  KORVEL_CO_ASSIGN_OR_RETURN(auto excluded, parse_node_id_list(args.exclude));
  const ClientMessage::RotateClusterToken request{std::move(excluded)};
  if (!args.yes) {
    KORVEL_CO_TRY(confirm_or_cancel(
        context.io,
        "Rotating the cluster token signs out every device that holds only the old token: they "
        "must pair again. Excluded nodes are revoked and must pair again too. Offline nodes take "
        "the new token when they reconnect.",
        approval_text("Rotate the cluster token? [y/N] ")));
  }
  // Passes its own wait of 10 minutes, 600000 milliseconds, where the other requests here use the
  // default of `ask`.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply,
      co_await ask(context, request,
                   std::chrono::duration_cast<std::chrono::milliseconds>(kRotationWait)));
  const auto& result = reply;
  std::ostream& out = context.io.out;
  // Counts only nodes that already hold the new token. Pending and revoked ones are listed apart,
  // and each of those headings appears only if its list has entries.
  out << "Cluster token rotated on " << result.updated.size() << " node(s):\n";
  for (const auto& n : result.updated) {
    out << "  " << uuid_text(n.node_id) << "  " << one_line_text(n.name) << '\n';
  }
  // Pending nodes do not make the command fail. One that comes without a reason is shown as "not
  // reached".
  if (!result.pending.empty()) {
    out << "Not updated yet (they take the token when they next connect):\n";
    for (const auto& n : result.pending) {
      out << "  " << uuid_text(n.node_id) << "  " << one_line_text(n.name) << "  ("
          << (n.reason ? one_line_text(*n.reason) : std::string("not reached")) << ")\n";
    }
  }
  if (!result.revoked.empty()) {
    out << "Revoked and dropped from the cluster (pair them again to rejoin):\n";
    for (const auto& n : result.revoked) {
      out << "  " << uuid_text(n.node_id) << "  " << one_line_text(n.name) << '\n';
    }
  }
  co_return Unit{};
}

}  // namespace korvel::commands
