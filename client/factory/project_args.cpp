/*
 * Turns what a node sends about projects into what a caller can show: a reply to a repository
 * creation becomes success or one error text, and a project record becomes one JSON object. Both
 * functions only read their argument and keep no state between calls.
 */
#include "client/factory/project_args.h"

#include <fmt/format.h>

#include "client/factory/names.h"
#include "client/factory/project_summary.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"

namespace korvel::factory {

using codec::to_json_value;

// Success needs an inspection with ok set. An inspection that is not ok gives its own message, or
// a fixed text when it has none, and a reply of any kind other than these two is an error as well,
// so an unrelated message can't pass for a created repository.
Status<> check_repository_creation_reply(const ServerMessage& reply) {
  if (const auto* inspection = reply.get_if<ServerMessage::FactoryInspection>()) {
    if (inspection->ok) return Unit{};
    return Error{inspection->message.value_or("the repository could not be created")};
  }
  if (const auto* error = reply.get_if<ServerMessage::Error>()) {
    return Error{fmt::format("error: {}", error->message)};
  }
  return Error{"unexpected response to a repository creation"};
}

// Some keys differ from the fields behind them: merge_tier is auto_merge_tier, plan_tier is
// auto_approve_plan_tier, workspace_id is korvel_project_id, and ops_user and runner_node_id are
// lifted out of runner. runs_as is a text derived from the whole project.
json::Value factory_project_json(const proto::FactoryProject& project) {
  json::Object out;
  out.insert("autonomy", to_json_value(project.autonomy));
  out.insert("delivery", to_json_value(project.delivery));
  if (project.dry_run) {
    json::Object dry;
    dry.insert("at", to_json_value(project.dry_run->at));
    dry.insert("ok", json::Value(project.dry_run->ok));
    out.insert("dry_run", json::Value(std::move(dry)));
  } else {
    // An explicit null keeps the key present for a project without a dry run.
    out.insert("dry_run", json::Value());
  }
  out.insert("id", json::Value(json::to_string(project.id)));
  out.insert("lite", json::Value(project.lite));
  out.insert("merge_tier", to_json_value(project.auto_merge_tier));
  out.insert("name", json::Value(project.name));
  out.insert("ops_user", to_json_value(project.runner.ops_user));
  out.insert("own_user_ack", json::Value(project.own_user_ack));
  out.insert("paused", json::Value(project.paused));
  out.insert("plan_tier", to_json_value(project.auto_approve_plan_tier));
  out.insert("runner_node_id", json::Value(json::to_string(project.runner.node_id)));
  out.insert("runs_as", json::Value(project_runs_as_text(project)));
  out.insert("source", to_json_value(project.source));
  out.insert("weight", json::Value(static_cast<std::uint64_t>(project.weight)));
  out.insert("wip_limit", json::Value(static_cast<std::uint64_t>(project.wip_limit)));
  out.insert("workspace_id", to_json_value(project.korvel_project_id));
  return json::Value(std::move(out));
}

}  // namespace korvel::factory
