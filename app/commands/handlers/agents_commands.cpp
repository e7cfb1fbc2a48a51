// Agents on the node: their lifecycle, conversation, shell runs, attachments, workspaces and the
// lists shown while one is set up. Each command checks what it carries, sends one request and
// answers null at once; what the node does comes back as events.

#include "app/commands/gen/agents_commands.h"
#include "app/commands/node_request.h"
#include "protocol/agent_conversation.h"
#include "protocol/agents.h"
#include "protocol/json/timestamp.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

Result<json::Uuid> agent_uuid(std::string_view text) {
  return parse_labelled_uuid(text, "invalid agent id: ");
}

// The requests that name the agent beside what `build` adds.
template <class Build>
Answer with_agent(CommandContext& context, const std::string& agent_id, Build build) {
  return send_with_uuid(context, agent_id, "invalid agent id: ", build);
}

// An id that may be missing, null or empty; any other text must read, else the parser's text.
Result<std::optional<json::Uuid>> optional_id_text(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::optional<json::Uuid>{};
  auto id = parse_labelled_uuid(*text, "");
  if (!id) return std::move(id.error());
  return std::optional<json::Uuid>(*id);
}

}  // namespace

namespace handlers {

// ---- lifecycle ----

Answer run(const desktop::AgentListArgs&, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::ListAgents{}});
}

Answer run(const desktop::AgentCreateArgs& args, CommandContext& context) {
  ClientMessage::CreateAgent request;
  if (args.project_id) {
    auto project = parse_labelled_uuid(*args.project_id, "invalid project id: ");
    if (!project) return Answer::error(std::move(project.error().message));
    request.project_id = *project;
  }
  request.pinned_node_id = args.settings.pinned_node_id;
  request.title = args.title;
  request.provider = args.provider;
  request.model = args.settings.model;
  request.permission_mode = args.settings.permission_mode;
  request.effort = args.settings.effort;
  request.mcp_servers = args.settings.mcp_servers;
  request.run_as_user = args.settings.run_as_user;
  request.workspace_kind = args.workspace_kind;
  request.workspace_dir = args.workspace_dir;
  if (args.attachments) request.attachments = *args.attachments;
  request.owner = args.owner;
  request.factory_project_id = args.factory_project_id;
  request.resume_conversation = args.resume_conversation;
  request.layout_slot = args.layout_slot;
  return send_request(context, ClientMessage{std::move(request)});
}

Answer run(const desktop::AgentOpenArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::OpenAgent{agent, args.since};
  });
}

Answer run(const desktop::AgentPreloadArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::PreloadAgent{agent, args.since};
  });
}

Answer run(const desktop::AgentCloseArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id,
                    [](const json::Uuid& agent) { return ClientMessage::CloseAgent{agent}; });
}

Answer run(const desktop::AgentRenameArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::RenameAgent{agent, args.title};
  });
}

Answer run(const desktop::AgentMarkReadArgs& args, CommandContext& context) {
  auto read_at = json::parse_timestamp(args.read_at);
  if (!read_at) return Answer::error("invalid read time: " + read_at.error().full_text());
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::MarkAgentRead{agent, *read_at};
  });
}

Answer run(const desktop::AgentOpenTuiArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::OpenAgentInTui{agent, args.cols, args.rows};
  });
}

Answer run(const desktop::AgentRetryArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id,
                    [](const json::Uuid& agent) { return ClientMessage::RetryAgentTurn{agent}; });
}

Answer run(const desktop::AgentStartFreshArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::StartFreshAgent{agent, args.handoff};
  });
}

Answer run(const desktop::AgentStopSubagentArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::StopAgentSubagent{agent, args.task_id};
  });
}

Answer run(const desktop::AgentInterruptArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id,
                    [](const json::Uuid& agent) { return ClientMessage::InterruptAgent{agent}; });
}

Answer run(const desktop::AgentStopArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id,
                    [](const json::Uuid& agent) { return ClientMessage::StopAgent{agent}; });
}

Answer run(const desktop::AgentDeleteArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id,
                    [](const json::Uuid& agent) { return ClientMessage::DeleteAgent{agent}; });
}

// ---- conversation ----

Answer run(const desktop::AgentSendArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::SendAgentMessage{agent, args.text, args.linked_notes, args.files,
                                           args.view_context};
  });
}

Answer run(const desktop::AgentApprovePermissionsArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    ClientMessage::ApproveAgentPermissions request;
    request.agent_id = agent;
    request.request_ids = args.request_ids;
    if (args.answers) request.answers = *args.answers;
    request.remember = args.remember;
    return request;
  });
}

Answer run(const desktop::AgentResolveAssistantActionArgs& args, CommandContext& context) {
  auto agent = agent_uuid(args.agent_id);
  if (!agent) return Answer::error(std::move(agent.error().message));
  auto action = parse_labelled_uuid(args.action_id, "invalid action id: ");
  if (!action) return Answer::error(std::move(action.error().message));
  return send_request(
      context, ClientMessage{ClientMessage::ResolveAssistantAction{*agent, *action, args.outcome}});
}

Answer run(const desktop::AgentUpdateSettingsArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::UpdateAgentSettings{agent, args.settings};
  });
}

Answer run(const desktop::AgentSetReportTagsArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::SetAgentReportTags{agent, args.tags, args.auto_deliver};
  });
}

Answer run(const desktop::AgentAddAttachmentsArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::AddAgentAttachments{agent, args.items,
                                              args.workspace_default.value_or(false)};
  });
}

Answer run(const desktop::AgentRemoveAttachmentsArgs& args, CommandContext& context) {
  auto ids = parse_labelled_uuids(args.attachment_ids, "invalid attachment id: ");
  if (!ids) return Answer::error(std::move(ids.error().message));
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::RemoveAgentAttachments{agent, *ids};
  });
}

Answer run(const desktop::AgentAttachmentStatusesArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::GetAgentAttachmentStatuses{agent, args.refresh};
  });
}

// ---- shell runs ----

Answer run(const desktop::AgentShellRunArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::RunAgentShell{agent, args.command, args.cols, args.rows};
  });
}

Answer run(const desktop::AgentShellInputArgs& args, CommandContext& context) {
  auto agent = agent_uuid(args.agent_id);
  if (!agent) return Answer::error(std::move(agent.error().message));
  auto shell_run = parse_labelled_uuid(args.run_id, "invalid run id: ");
  if (!shell_run) return Answer::error(std::move(shell_run.error().message));
  return send_request(context,
                      ClientMessage{ClientMessage::AgentShellInput{*agent, *shell_run, args.data}});
}

Answer run(const desktop::AgentShellCancelArgs& args, CommandContext& context) {
  auto agent = agent_uuid(args.agent_id);
  if (!agent) return Answer::error(std::move(agent.error().message));
  auto shell_run = parse_labelled_uuid(args.run_id, "invalid run id: ");
  if (!shell_run) return Answer::error(std::move(shell_run.error().message));
  return send_request(context, ClientMessage{ClientMessage::CancelAgentShell{*agent, *shell_run}});
}

// ---- workspaces ----

Answer run(const desktop::AgentListWorkspacesArgs&, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::ListAgentWorkspaces{}});
}

Answer run(const desktop::AgentCreateWorkspaceArgs& args, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::CreateAgentWorkspace{
                                   args.name, args.node_id, args.project_id}});
}

Answer run(const desktop::AgentSaveWorkspaceArgs& args, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::SaveAgentWorkspace{
                                   args.id, args.name, args.node_id, args.dir, args.project_id}});
}

Answer run(const desktop::AgentDeleteWorkspaceArgs& args, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::DeleteAgentWorkspace{args.id}});
}

Answer run(const desktop::AgentRenameWorkspaceArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::RenameAgentWorkspace{agent, args.name};
  });
}

Answer run(const desktop::AgentMoveToWorkspaceArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::MoveAgentToWorkspace{agent, args.target};
  });
}

Answer run(const desktop::AgentRelocateWorkspaceArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::RelocateAgentWorkspace{agent, args.dir, args.copy_settings};
  });
}

Answer run(const desktop::AgentWorkspaceInstructionsArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [](const json::Uuid& agent) {
    return ClientMessage::GetAgentWorkspaceInstructions{agent};
  });
}

Answer run(const desktop::AgentSetWorkspaceInstructionsArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [&](const json::Uuid& agent) {
    return ClientMessage::SetAgentWorkspaceInstructions{agent, args.content};
  });
}

// ---- conversations, accounts and tool servers ----

Answer run(const desktop::AgentStartConversationsArgs& args, CommandContext& context) {
  auto request_id = parse_labelled_uuid(args.request_id, "");
  if (!request_id) return Answer::error(std::move(request_id.error().message));
  auto node = optional_id_text(args.node_id);
  if (!node) return Answer::error(std::move(node.error().message));
  auto project = optional_id_text(args.project_id);
  if (!project) return Answer::error(std::move(project.error().message));
  return send_request(context,
                      ClientMessage{ClientMessage::ListAgentStartConversations{
                          *request_id, *node, *project, args.provider, args.workspace_kind,
                          unless_blank(args.workspace_dir), unless_blank(args.run_as_user)}});
}

Answer run(const desktop::AgentResumableConversationsArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id, [](const json::Uuid& agent) {
    return ClientMessage::ListResumableConversations{agent};
  });
}

Answer run(const desktop::AgentAccountArgs& args, CommandContext& context) {
  return with_agent(context, args.agent_id,
                    [](const json::Uuid& agent) { return ClientMessage::GetAgentAccount{agent}; });
}

Answer run(const desktop::McpServersListArgs& args, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::ListMcpServers{
                                   args.node_id, args.agent_id, args.working_dir}});
}

}  // namespace handlers
}  // namespace korvel::app
