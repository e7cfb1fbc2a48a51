#pragma once

// What a project create call makes of its values: the new project, and the repository creation
// to ask for before it is saved. Each refusal comes in the order the settings are judged; nothing
// here sends anything. The project create tool and `korvel factory project add` fill the values
// from their judged arguments.

#include <optional>
#include <string>

#include "client/factory/project_args.h"
#include "client/factory/project_settings.h"
#include "core/result/result.h"
#include "protocol/factory.h"
#include "protocol/factory_records.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"

namespace korvel::factory {

// The settings of a new project and its source, each as the call's reader judged it.
struct ProjectCreateValues {
  ProjectSettingValues settings;
  TextArg repo;
  TextArg account;
  SwitchArg create_repo;
  TextArg description;
  TextArg folder;
  TextArg node;
  TextArg subdir;
};

// The values of any call's arguments that name them all.
template <class Args>
ProjectCreateValues project_create_values(const Args& args) {
  return {.settings = project_setting_values(args),
          .repo = args.repo,
          .account = args.account,
          .create_repo = args.create_repo,
          .description = args.description,
          .folder = args.folder,
          .node = args.node,
          .subdir = args.subdir};
}

// The new project gets `id` and `now` as its id and both of its times.
Result<proto::FactoryProject> new_factory_project(const ProjectCreateValues& values,
                                                  const FactoryProjectToolContext& context,
                                                  json::Uuid id, json::Timestamp now);

// The repository creation to ask for before a new forge project is saved; none when the values
// ask for none.
Result<std::optional<proto::client_message::InspectFactoryProject>> repository_creation(
    const ProjectCreateValues& values, const proto::FactoryProjectSource& source,
    std::string request_id);

}  // namespace korvel::factory
