#pragma once

// What the project create tool and `korvel factory project add` read before they build a new
// project, and what both show of a project: its JSON view and the judgement of the node's answer
// to a repository creation.

#include <string>
#include <vector>

#include "core/result/result.h"
#include "protocol/cluster_records.h"
#include "protocol/factory_board_records.h"
#include "protocol/factory_records.h"
#include "protocol/github.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"
#include "protocol/projects.h"

namespace korvel::factory {

// What the project tools read before they build a request.
struct FactoryProjectToolContext {
  proto::FactoryBoard board;
  proto::ClusterInfo cluster;
  std::vector<proto::GithubAccountConfig> accounts;
  std::vector<proto::Project> projects;  // the node's workspaces, when a change names one
};

// The node's answer to a repository creation: fine, or its refusal.
Status<> check_repository_creation_reply(const ServerMessage& reply);

json::Value factory_project_json(const proto::FactoryProject& project);

}  // namespace korvel::factory
