// The cluster commands that do more than fill their request: who may control a node, a node's
// commands, the cluster token, trusting a peer's new key, claims and trust zones, adopting a
// node, and the two commands that wait for the node's answer: the local addresses and the pairing
// secret. The others hand one request to the node and answer null; the node's answers come as
// events.

#include "app/commands/gen/cluster_commands.h"
#include "app/commands/node_request.h"
#include "app/log/app_log.h"
#include "core/text_trim.h"
#include "identity/identity.h"
#include "protocol/cluster.h"
#include "protocol/codec/json_io.h"
#include "protocol/connection.h"
#include "protocol/node_admin.h"
#include "protocol/project_files.h"
#include "protocol/sessions.h"

namespace korvel::app {
namespace {

using C = proto::ClientMessage;

constexpr std::string_view kTarget = "korvel_app_lib::commands::cluster";
// Used by adopt_node when the caller names neither an address to advertise nor a peer port.
constexpr std::uint16_t kDefaultPeerPort = 9179;

// Logs at info level. The handlers pass ids, counts and, for an adoption, the kind of credential;
// the credential itself must stay out of the fields.
void log(CommandContext& context, std::string_view message,
         std::initializer_list<LogField> fields = {}) {
  context.log.log(LogLevel::info, kTarget, message, fields);
}

// Answers with the bare message, without the fuller text that full_text() gives.
Answer failed(const Error& error) {
  return Answer::error(error.message);
}

// A node id read leniently: white space around it is dropped first.
Result<json::Uuid> read_trimmed_node_id(std::string_view text) {
  auto id = read_uuid(trim_white_space(text));
  if (!id) return Error{"invalid node_id: " + id.error().message};
  return *id;
}

// The reader decides how lenient the parsing is. The first bad text ends the whole read with its
// error; otherwise order and duplicates are kept.
Result<std::vector<json::Uuid>> read_uuids(const std::vector<std::string>& texts,
                                           Result<json::Uuid> (*reader)(std::string_view)) {
  std::vector<json::Uuid> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) {
    auto id = reader(text);
    if (!id) return std::move(id.error());
    ids.push_back(*id);
  }
  return ids;
}

// None for an absent or blank identity; else the 64 lowercase hex characters of a node key.
Result<std::optional<std::string>> parse_expected_identity(const std::optional<std::string>& text) {
  // Three outcomes: an error for malformed text, an empty optional for nothing given, and a key.
  // Callers must check both layers before they use the key.
  if (!text) return std::optional<std::string>{};
  const std::string trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::optional<std::string>{};
  auto key = identity::decode_identity_hex(trimmed);
  if (!key) return Error{"invalid node identity: identity must be 64 lowercase hex characters"};
  // Encoded again from the decoded key, so what is sent is the standard spelling.
  return std::optional<std::string>(identity::encode_identity_hex(*key));
}

// Surrounding white space is dropped, so a pasted code with a line break still works. Blank text
// is refused before the kind is looked at, so it gets the request to enter a code even with an
// unknown kind.
Result<proto::AdoptCredential> parse_adopt_credential(const std::string& kind,
                                                      const std::string& credential) {
  std::string text = trim_white_space(credential);
  if (text.empty()) return Error{"enter the node's pairing code or token"};
  proto::AdoptCredential out;
  if (kind == "token") {
    out.value = proto::AdoptCredential::Token{std::move(text)};
  } else if (kind == "pairing_code") {
    out.value = proto::AdoptCredential::PairingCode{std::move(text)};
  } else {
    return Error{"unknown credential kind: " + kind};
  }
  return out;
}

// The connected node's local addresses: one query waits at a time, and a newer one takes its
// place.
Result<std::vector<std::string>> query_local_addresses(WaitingCommand& context) {
  auto reply = desktop::await_get_local_addresses_reply(context, C{C::GetLocalAddresses{}});
  if (!reply) return Error{std::move(reply).error().words};
  return std::move(reply->addresses);
}

}  // namespace

namespace handlers {

Answer run(const desktop::RotateClusterTokenArgs& args, WaitingCommand& context) {
  // One unreadable id stops the rotation. Skipping it would send the request without a node the
  // user meant to exclude.
  auto exclude = read_uuids(args.exclude, &read_trimmed_node_id);
  if (!exclude) return failed(exclude.error());
  log(context, "rotate_cluster_token", {{"excluded", std::to_string(exclude->size())}});
  return send_request(context, C{C::RotateClusterToken{std::move(*exclude)}});
}

Answer run(const desktop::TrustPeerIdentityArgs& args, WaitingCommand& context) {
  log(context, "trust_peer_identity", {{"node_id", args.node_id}});
  // Parsed only as a check; the request below carries the trimmed text, not the parsed id.
  if (auto id = read_trimmed_node_id(args.node_id); !id) return failed(id.error());
  auto identity = parse_expected_identity(args.identity);
  if (!identity) return failed(identity.error());
  // The shared parser allows a missing identity, but here it is the very thing to be trusted, so
  // none is an error.
  if (!*identity) return Answer::error("enter the node identity to trust");
  return send_request(context, C{C::TrustPeerIdentity{trim_white_space(args.node_id), **identity}});
}

// Both arguments are optional, and an absent one leaves its field in the request at its default.
Answer run(const desktop::SetNodeControllersArgs& args, WaitingCommand& context) {
  log(context, "set_node_controllers",
      {{"node_id", args.node_id.value_or("none")},
       {"restricted", args.controllers ? "true" : "false"}});
  C::SetNodeControllers request;
  if (args.node_id) {
    auto id = read_uuid(*args.node_id);
    if (!id) return failed(id.error());
    request.node_id = *id;
  }
  // A list that is present is parsed and set even when it is empty, and the log calls that
  // restricted; only an absent list is logged as unrestricted.
  if (args.controllers) {
    auto controllers = parse_labelled_uuids(*args.controllers, "");
    if (!controllers) return failed(controllers.error());
    request.controllers = std::move(*controllers);
  }
  return send_request(context, C{std::move(request)});
}

Answer run(const desktop::UpdateNodeCommandsArgs& args, WaitingCommand& context) {
  log(context, "update_node_commands",
      {{"node_id", args.node_id}, {"count", std::to_string(args.commands.size())}});
  auto id = read_uuid(args.node_id);
  if (!id) return failed(id.error());
  C::UpdateNodeCommands request;
  request.node_id = *id;
  // The commands are sent as one list or not at all: the first value that does not decode ends the
  // handler before anything goes to the node.
  for (const json::Value& value : args.commands) {
    auto command = codec::read_from_json_value<proto::NodeCommand>(value);
    if (!command) return failed(command.error());
    request.commands.push_back(std::move(*command));
  }
  return send_request(context, C{std::move(request)});
}

Answer run(const desktop::AdoptNodeArgs& args, WaitingCommand& context) {
  log(context, "adopt_node: delegating to daemon",
      {{"remote_ip", args.remote_ip},
       {"remote_port", std::to_string(args.remote_port)},
       {"name", args.remote_display_name.value_or("none")},
       {"credential_kind", args.credential_kind}});
  // The credential and identity are checked before the address query, so a typing mistake is
  // reported without waiting for the node.
  auto credential = parse_adopt_credential(args.credential_kind, args.credential);
  if (!credential) return failed(credential.error());
  auto identity = parse_expected_identity(args.expected_identity);
  if (!identity) return failed(identity.error());
  std::optional<std::string> advertise;
  // An empty address counts as not given and leads to the query, just like an absent one.
  if (args.our_advertise_address && !args.our_advertise_address->empty()) {
    advertise = args.our_advertise_address;
  } else {
    const std::uint16_t peer_port = args.peer_port.value_or(kDefaultPeerPort);
    auto addresses = query_local_addresses(context);
    if (!addresses) return failed(addresses.error());
    // Only the first address is used: "host" with no peer port given becomes "host:9179". An empty
    // list leaves the address unset and the adoption goes on, while a failed query stops it.
    if (!addresses->empty()) advertise = addresses->front() + ":" + std::to_string(peer_port);
  }
  return send_request(context, C{C::AdoptNode{args.remote_ip, args.remote_port,
                                              std::move(*credential), std::move(*identity),
                                              std::move(advertise), args.remote_display_name}});
}

Answer run(const desktop::RequestNodeClaimArgs& args, WaitingCommand& context) {
  auto node = parse_optional_node_id(args.node_id);
  if (!node) return failed(node.error());
  // Logged after parsing, so the log shows the id in its standard form, or "none" when the claim
  // names no node.
  log(context, "request_node_claim",
      {{"node_id", *node ? json::to_string(**node) : std::string("none")}});
  return send_request(context, C{C::SignNodeClaim{args.account, *node}});
}

Answer run(const desktop::SetTrustZonesArgs& args, WaitingCommand& context) {
  log(context, "set_trust_zones",
      {{"zones", std::to_string(args.zones.size())}, {"nodes", std::to_string(args.nodes.size())}});
  C::SetTrustZones request;
  request.zones = args.zones;
  // Keyed by the parsed id, so two spellings of one node, say in upper and lower case, share an
  // entry and the later zone wins. A bad id on either side sends nothing.
  for (const auto& [node_text, zone_text] : args.nodes) {
    auto node = read_uuid(node_text);
    if (!node) return failed(node.error());
    auto zone = read_uuid(zone_text);
    if (!zone) return failed(zone.error());
    request.nodes[*node] = *zone;
  }
  return send_request(context, C{std::move(request)});
}

}  // namespace handlers
}  // namespace korvel::app
