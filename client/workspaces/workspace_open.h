#pragma once

// Bringing a workspace up from one of its saved layouts on the connected node: slots that a live
// session or agent already carries are reused, the others started wave by wave in `after` order,
// each wave's readiness targets answering before the next wave starts. Opening twice starts
// nothing new.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"
#include "node/node_connection.h"
#include "protocol/projects.h"

namespace korvel::workspaces {

struct SlotOutcome {
  std::string name;
  json::Uuid slot_id;
  bool started = false;
  json::Uuid id;  // the session, or the agent of an agent slot
  proto::SlotKind kind{};
};

struct OpenedLayout {
  std::string workspace_name;
  std::string layout_name;
  std::vector<SlotOutcome> slots;  // in the layout's leaf order
  json::Uuid workspace_id;
  json::Uuid layout_id;
};

struct OpenRequest {
  std::string workspace;                       // id or name
  std::optional<std::string> layout;           // id or name; the default layout when absent
  std::optional<json::Uuid> node;              // where to start the slots
  std::chrono::seconds limit{120};             // each start reply and each slot's readiness
  std::optional<std::string> connection_host;  // the host this run dialled
};

// The waits below pass notices over, and the node's refusal is its message alone.

// The node's projects.
boost::asio::awaitable<Result<std::vector<proto::Project>>> request_project_list(
    node::NodeConnection& node);

// One project found by id or name.
boost::asio::awaitable<Result<proto::Project>> fetch_workspace(node::NodeConnection& node,
                                                               const std::string& key);

boost::asio::awaitable<Result<OpenedLayout>> open_workspace_layout(node::NodeConnection& node,
                                                                   const OpenRequest& request);

}  // namespace korvel::workspaces
