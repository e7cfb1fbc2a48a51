#include "client/workspaces/workspace_open.h"

#include <fmt/format.h>

#include <map>
#include <ostream>

#include "client/node_requests/cluster.h"
#include "client/node_requests/projects.h"
#include "client/node_requests/sessions.h"
#include "client/workspaces/slot_readiness.h"
#include "client/workspaces/workspace_layout.h"
#include "core/result/result_try.h"
#include "node/ask.h"
#include "node/node_connection.h"
#include "node/request.h"
#include "protocol/agents.h"
#include "protocol/cluster.h"
#include "protocol/json/uuid.h"
#include "protocol/sessions.h"
#include "protocol/ssh.h"

namespace korvel::workspaces {

namespace asio = boost::asio;

namespace {

using LiveSlots = std::map<json::Uuid, json::Uuid>;

// The session or agent that already carries each slot, first match in the node's order.
LiveSlots plan_live_slots(const std::vector<const proto::LayoutSlot*>& slots,
                          const std::vector<proto::SessionInfo>& sessions,
                          const std::vector<proto::AgentInfo>& agents) {
  LiveSlots live;
  for (const auto* slot : slots) {
    if (slot->kind == proto::SlotKind::Agent) {
      for (const auto& agent : agents) {
        if (agent.layout_slot == slot->id) {
          live.emplace(slot->id, agent.id);
          break;
        }
      }
      if (!live.contains(slot->id) && slot->agent && slot->agent->agent_id) {
        for (const auto& agent : agents) {
          if (agent.id == *slot->agent->agent_id) {
            live.emplace(slot->id, agent.id);
            break;
          }
        }
      }
      continue;
    }
    for (const auto& session : sessions) {
      if (session.layout_slot == slot->id) {
        live.emplace(slot->id, session.id);
        break;
      }
    }
    if (!live.contains(slot->id) && slot->kind == proto::SlotKind::Ssh && slot->ssh_connection_id) {
      const std::string key = ssh_connection_slot_key(*slot->ssh_connection_id);
      for (const auto& session : sessions) {
        if (std::find(session.tags.begin(), session.tags.end(), key) != session.tags.end()) {
          live.emplace(slot->id, session.id);
          break;
        }
      }
    }
  }
  return live;
}

struct AgentPlace {
  proto::AgentWorkspaceKind kind;
  std::optional<std::string> folder;
};

AgentPlace agent_slot_workspace(const proto::Project& project) {
  const auto& space = project.workspace;
  if (space.builtin == proto::BuiltinWorkspace::Scratch)
    return {proto::AgentWorkspaceKind::Common, {}};
  if (space.builtin == proto::BuiltinWorkspace::Notes)
    return {proto::AgentWorkspaceKind::Notes, {}};
  if (space.sync) return {proto::AgentWorkspaceKind::Dedicated, project.working_dir};
  return {proto::AgentWorkspaceKind::Project, {}};
}

// A slot's start request, and the test of the answers it declares: about this slot alone.
struct SlotStart {
  ClientMessage request;
  node::Accepts answers;
};

template <class Request>
SlotStart slot_start(const Request& request) {
  return SlotStart{ClientMessage{request}, node::declared_answers(request)};
}

SlotStart start_request(const proto::Project& project, const proto::LayoutSlot& slot,
                        const std::optional<json::Uuid>& node) {
  if (slot.kind == proto::SlotKind::Agent) {
    const auto place = agent_slot_workspace(project);
    ClientMessage::CreateAgent create{};
    create.title = slot.name;
    create.project_id = project.id;
    create.provider = slot.agent->provider;
    create.model = slot.agent->model;
    create.effort = slot.agent->effort;
    create.workspace_kind = place.kind;
    create.workspace_dir = place.folder;
    if (node) {
      create.pinned_node_id = node;
    } else if (place.kind == proto::AgentWorkspaceKind::Project) {
      create.pinned_node_id = project.node_id;
    }
    create.layout_slot = slot.id;
    return slot_start(create);
  }
  if (slot.kind == proto::SlotKind::Ssh) {
    ClientMessage::ConnectSsh connect{};
    connect.id = *slot.ssh_connection_id;
    connect.node_id = node ? node : project.node_id;
    return slot_start(connect);
  }
  ClientMessage::NewSession session{};
  session.working_dir = join_slot_folder(project.working_dir, slot.cwd);
  session.name = slot.name;
  if (slot.command && !trim_blank(*slot.command).empty()) session.command = slot.command;
  session.project_id = project.id;
  session.node_id = node;
  session.mode = proto::SessionMode::Pty;
  session.provider = proto::AgentProvider::Claude;
  session.cols = 0;
  session.rows = 0;
  session.hidden = false;
  session.layout_slot = slot.id;
  return slot_start(session);
}

asio::awaitable<Result<json::Uuid>> start_slot(node::NodeConnection& node,
                                               const proto::Project& project,
                                               const proto::LayoutSlot& slot,
                                               const OpenRequest& open) {
  const SlotStart start = start_request(project, slot, open.node);
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply,
      co_await node::ask_node(node, &start.request, start.answers, nullptr, open.limit));
  if (const auto* created = reply.get_if<ServerMessage::SessionCreated>()) {
    if (slot.kind != proto::SlotKind::Ssh && slot.kind != proto::SlotKind::Agent) {
      co_return created->session.id;
    }
  }
  if (const auto* created = reply.get_if<ServerMessage::AgentCreated>()) {
    if (slot.kind == proto::SlotKind::Agent) co_return created->agent.id;
  }
  if (slot.kind == proto::SlotKind::Ssh) {
    if (const auto* connected = reply.get_if<ServerMessage::SshConnected>()) {
      co_return connected->session_id;
    }
    if (const auto* failed = reply.get_if<ServerMessage::SshConnectFailed>()) {
      co_return Error{fmt::format("SSH slot `{}` could not log in: {}", slot.name, failed->detail)};
    }
    if (const auto* failed = reply.get_if<ServerMessage::SshError>()) {
      co_return Error{fmt::format("SSH slot `{}`: {}", slot.name, failed->message)};
    }
  }
  co_return Error{slot.kind == proto::SlotKind::Agent ? "unexpected reply to CreateAgent"
                  : slot.kind == proto::SlotKind::Ssh ? "unexpected reply to ConnectSsh"
                                                      : "unexpected reply to NewSession"};
}

asio::awaitable<Result<ProbeHost>> resolve_probe_host(node::NodeConnection& node,
                                                      const std::optional<json::Uuid>& target,
                                                      const OpenRequest& open) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node_requests::cluster_status(node, nullptr, node::reply_timeout()));
  const auto& cluster = reply.cluster;
  if (target && *target != cluster.node_id) {
    for (const auto& peer : cluster.peers) {
      if (peer.id == *target)
        co_return ProbeHost{host_from_address(peer.address), net::NamedBy::peer};
    }
    co_return Error{fmt::format("node {} is not in this cluster", json::to_string(*target))};
  }
  co_return local_probe_host(open.connection_host, cluster);
}

}  // namespace

asio::awaitable<Result<std::vector<proto::Project>>> request_project_list(
    node::NodeConnection& node) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node_requests::list_projects(node, nullptr, node::reply_timeout()));
  co_return std::move(reply.projects);
}

asio::awaitable<Result<proto::Project>> fetch_workspace(node::NodeConnection& node,
                                                        const std::string& key) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto projects, co_await request_project_list(node));
  KORVEL_CO_ASSIGN_OR_RETURN(auto found, resolve_workspace_by_id_or_name(projects, key));
  co_return *found;
}

asio::awaitable<Result<OpenedLayout>> open_workspace_layout(node::NodeConnection& node,
                                                            const OpenRequest& open) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto project, co_await fetch_workspace(node, open.workspace));
  KORVEL_CO_ASSIGN_OR_RETURN(auto chosen, select_layout(project, open.layout));
  const proto::WorkspaceLayout layout = *chosen;
  if (auto checked = validate_workspace_layout(layout); !checked) co_return checked.error();
  const auto slots = collect_layout_slots(layout.tree);
  KORVEL_CO_ASSIGN_OR_RETURN(auto waves, compute_slot_start_waves(layout));
  std::map<json::Uuid, const proto::LayoutSlot*> by_id;
  for (const auto* slot : slots) by_id.emplace(slot->id, slot);

  KORVEL_CO_ASSIGN_OR_RETURN(
      auto sessions, co_await node_requests::list_sessions(node, nullptr, node::reply_timeout()));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto agents, co_await node_requests::list_agents(node, nullptr, node::reply_timeout()));
  const LiveSlots live = plan_live_slots(slots, sessions.sessions, agents.agents);

  std::optional<ProbeHost> probe_host;
  const bool any_readiness = std::any_of(
      slots.begin(), slots.end(), [](const auto* slot) { return slot->wait_for.has_value(); });
  if (any_readiness) {
    const std::optional<json::Uuid> target = open.node ? open.node : project.node_id;
    KORVEL_CO_ASSIGN_OR_RETURN(auto host, co_await resolve_probe_host(node, target, open));
    probe_host = std::move(host);
  }

  std::map<json::Uuid, std::pair<bool, json::Uuid>> outcomes;
  for (const auto& wave : waves) {
    for (const auto& id : wave) {
      const auto& slot = *by_id.at(id);
      if (const auto found = live.find(id); found != live.end()) {
        outcomes.emplace(id, std::pair{false, found->second});
        continue;
      }
      auto started = co_await start_slot(node, project, slot, open);
      if (!started) {
        co_return with_context(fmt::format("starting slot `{}`", slot.name), started.error());
      }
      outcomes.emplace(id, std::pair{true, *started});
    }
    if (!probe_host) continue;
    for (const auto& id : wave) {
      const auto& slot = *by_id.at(id);
      if (!slot.wait_for) continue;
      KORVEL_CO_TRY(co_await wait_until_ready(slot, *slot.wait_for, *probe_host, open.limit));
    }
  }

  OpenedLayout opened{.workspace_name = project.name,
                      .layout_name = layout.name,
                      .slots = {},
                      .workspace_id = project.id,
                      .layout_id = layout.id};
  for (const auto* slot : slots) {
    const auto& [started, id] = outcomes.at(slot->id);
    opened.slots.push_back(SlotOutcome{slot->name, slot->id, started, id, slot->kind});
  }
  co_return opened;
}

}  // namespace korvel::workspaces
