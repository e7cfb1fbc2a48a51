// Agent instruction documents, template variables and agent assets: saved on the node, rendered
// for a node and an account, compared with that node's disk and written to it. Each command sends
// one request and answers null at once; the node's answers come back as events.

#include "app/commands/gen/agent_docs_commands.h"
#include "app/commands/gen/agent_assets_commands.h"
#include "app/commands/node_request.h"
#include "protocol/agent_docs.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

// The node and account a document or asset is rendered for: no node when the id is missing or
// empty; no account when the name is missing or empty.
struct Target {
  std::optional<json::Uuid> node_id;
  std::optional<std::string> user;
};

Result<Target> resolve_target(const std::optional<std::string>& node_id,
                              const std::optional<std::string>& user) {
  auto node = parse_optional_node_id(node_id);
  if (!node) return std::move(node.error());
  return Target{*node, user && !user->empty() ? user : std::nullopt};
}

template <class Build>
Answer send_for_target(CommandContext& context, const std::optional<std::string>& node_id,
                       const std::optional<std::string>& user, Build build) {
  auto target = resolve_target(node_id, user);
  if (!target) return Answer::error(std::move(target.error().message));
  return send_request(context, ClientMessage{build(*target)});
}

}  // namespace

namespace handlers {

// ---- documents and variables ----

Answer run(const desktop::AgentDocsListArgs&, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::ListAgentDocs{}});
}

Answer run(const desktop::AgentDocsSaveArgs& args, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::SaveAgentDoc{args.doc}});
}

Answer run(const desktop::AgentDocsDeleteArgs& args, CommandContext& context) {
  auto id = parse_labelled_uuid(args.id, "invalid id: ");
  if (!id) return Answer::error(std::move(id.error().message));
  return send_request(context, ClientMessage{ClientMessage::DeleteAgentDoc{*id}});
}

Answer run(const desktop::AgentDocsDiscoverArgs& args, CommandContext& context) {
  return send_for_target(context, args.node_id, args.user, [&](const Target& t) {
    return ClientMessage::DiscoverAgentDocs{args.scope, t.node_id, t.user};
  });
}

Answer run(const desktop::AgentDocsStatusArgs& args, CommandContext& context) {
  auto doc = parse_labelled_uuid(args.doc_id, "invalid doc_id: ");
  if (!doc) return Answer::error(std::move(doc.error().message));
  return send_for_target(context, args.node_id, args.user, [&](const Target& t) {
    return ClientMessage::GetAgentDocStatus{*doc, t.node_id, t.user};
  });
}

Answer run(const desktop::AgentDocsPreviewArgs& args, CommandContext& context) {
  return send_for_target(context, args.node_id, args.user, [&](const Target& t) {
    return ClientMessage::PreviewAgentDoc{args.doc, t.node_id, t.user};
  });
}

Answer run(const desktop::AgentDocsApplyArgs& args, CommandContext& context) {
  auto doc = parse_labelled_uuid(args.doc_id, "invalid doc_id: ");
  if (!doc) return Answer::error(std::move(doc.error().message));
  return send_for_target(context, args.node_id, args.user, [&](const Target& t) {
    return ClientMessage::ApplyAgentDoc{*doc,
                                        args.targets,
                                        t.node_id,
                                        t.user,
                                        args.overwrite.value_or(false),
                                        args.bulk.value_or(false)};
  });
}

Answer run(const desktop::AgentVarsGetArgs&, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::GetAgentVars{}});
}

Answer run(const desktop::AgentVarsSaveArgs& args, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::SaveAgentVars{args.vars}});
}

Answer run(const desktop::AgentUsersListArgs& args, CommandContext& context) {
  auto node = parse_optional_node_id(args.node_id);
  if (!node) return Answer::error(std::move(node.error().message));
  return send_request(context, ClientMessage{ClientMessage::ListAgentUsers{*node}});
}

Answer run(const desktop::AgentProvidersListArgs&, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::ListAgentProviders{}});
}

Answer run(const desktop::AgentPruneArgs& args, CommandContext& context) {
  return send_for_target(context, args.node_id, args.user, [&](const Target& t) {
    return ClientMessage::PruneAgentFiles{args.scope, t.node_id, t.user, args.apply};
  });
}

// ---- assets ----

Answer run(const desktop::AgentAssetsListArgs&, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::ListAgentAssets{}});
}

Answer run(const desktop::AgentAssetsSaveArgs& args, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::SaveAgentAsset{args.asset}});
}

Answer run(const desktop::AgentAssetsDeleteArgs& args, CommandContext& context) {
  auto id = parse_labelled_uuid(args.id, "invalid id: ");
  if (!id) return Answer::error(std::move(id.error().message));
  return send_request(context, ClientMessage{ClientMessage::DeleteAgentAsset{*id}});
}

Answer run(const desktop::AgentAssetsDiscoverArgs& args, CommandContext& context) {
  return send_for_target(context, args.node_id, args.user, [&](const Target& t) {
    return ClientMessage::DiscoverAgentAssets{args.scope, t.node_id, t.user};
  });
}

Answer run(const desktop::AgentAssetsStatusArgs& args, CommandContext& context) {
  return send_for_target(context, args.node_id, args.user, [&](const Target& t) {
    return ClientMessage::GetAgentAssetStatus{args.scope, t.node_id, t.user};
  });
}

Answer run(const desktop::AgentAssetsPreviewArgs& args, CommandContext& context) {
  return send_for_target(context, args.node_id, args.user, [&](const Target& t) {
    return ClientMessage::PreviewAgentAsset{args.asset, t.node_id, t.user};
  });
}

Answer run(const desktop::AgentAssetsApplyArgs& args, CommandContext& context) {
  auto ids = parse_labelled_uuids(args.ids, "invalid id: ");
  if (!ids) return Answer::error(std::move(ids.error().message));
  return send_for_target(context, args.node_id, args.user, [&](const Target& t) {
    return ClientMessage::ApplyAgentAssets{*ids, t.node_id, t.user, args.overwrite.value_or(false),
                                           args.bulk.value_or(false)};
  });
}

}  // namespace handlers
}  // namespace korvel::app
