#pragma once

// What a project update call makes of its values: the change to an existing project, its source
// never touched. Each refusal comes in the order the settings are judged; nothing here sends
// anything. The project update tool and `korvel factory project edit` fill the values from their
// judged arguments.

#include <vector>

#include "client/factory/project_settings.h"
#include "core/result/result.h"
#include "protocol/cluster_records.h"
#include "protocol/factory.h"
#include "protocol/factory_records.h"
#include "protocol/projects.h"

namespace korvel::factory {

// The settings of a change, each as the call's reader judged it.
struct ProjectUpdateValues {
  ProjectSettingValues settings;
  TextArg factory_toml;
  TextArg risk_toml;
  TextArg workspace;
  TextArg ops_user;
};

// The values of any call's arguments that name them all; the project they change is the
// caller's to find.
template <class Args>
ProjectUpdateValues project_update_values(const Args& args) {
  return {.settings = project_setting_values(args),
          .factory_toml = args.factory_toml,
          .risk_toml = args.risk_toml,
          .workspace = args.workspace,
          .ops_user = args.ops_user};
}

// Whether the change names a workspace, so that the node's workspaces are needed.
bool names_workspace(const ProjectUpdateValues& values);

// The change the settings make to `project`.
Result<proto::FactoryProjectPatch> factory_project_patch(
    const ProjectUpdateValues& values, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces);

}  // namespace korvel::factory
