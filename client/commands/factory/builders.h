#pragma once

// What `korvel factory` turns its options into before it asks the node: request ids, the project
// settings the project commands hand to the project tools, the text of a rules or risk
// file (a new card is the factory core's new_factory_card), the scope of a Files tab, the
// owner-step approval, the share tools' arguments, and the messages a failed read carries.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/cli/gen/factory.h"
#include "client/factory/card_args.h"
#include "client/tool_framework/tool_args.h"
#include "core/files/path_text.h"
#include "core/result/result.h"
#include "core/text/utf8.h"
#include "protocol/factory_records.h"
#include "protocol/json/value.h"

namespace korvel::commands {

using factory::new_factory_card;
using tool_framework::utc_now;

// "cli-" and a fresh random UUID; every request of the command line gets its own.
std::string new_cli_request_id();

// The settings both project tools take, as the command line gives them: each one whose option is
// not given becomes none, the texts are passed on unchanged.
template <class ToolInput>
void put_project_settings(const cli::factory::ProjectSettings& settings, ToolInput& input) {
  input.name = settings.name;
  input.autonomy = settings.autonomy;
  input.paused = settings.paused;
  input.lite = settings.lite;
  input.wip_limit = settings.wip_limit;
  input.weight = settings.weight;
  input.runner = settings.runner;
  input.run_as = settings.run_as;
  input.own_user_ack = settings.own_user_ack;
  input.target = settings.target;
  input.push_remote = settings.push_remote;
  input.fork = settings.fork;
  input.plan_tier = settings.plan_tier;
  input.merge_tier = settings.merge_tier;
}

// The file's whole text; the empty text when it is to be cleared; none when neither is asked.
Result<std::optional<std::string>> read_settings_file_option(
    const std::optional<std::filesystem::path>& path, bool clear);

// The whole file as text, for a card's brief, a rules file or a new config file.
Result<Utf8Text> read_text_option_file(const std::filesystem::path& path);

// The "project", "company" and "folder_team" keys of a files scope, each only when chosen.
json::Object file_scope_object(const std::optional<std::string>& project,
                               const std::optional<std::string>& company, bool folder_team);

// The owner-step approval bound to the script hash that was shown.
std::pair<std::string, json::Object> run_step_tool_call(const json::Uuid& card,
                                                        std::string_view script_sha256);

std::vector<factory::AcceptanceCheckInput> parse_acceptance_check_texts(
    const std::vector<std::string>& texts);

// The key with the texts as an array when there is at least one; the object unchanged otherwise.
void insert_string_list_if_any(json::Object& object, std::string_view key,
                               const std::vector<std::string>& texts);

// The argument object of the share tool that the subcommand runs.
json::Object factory_share_command_tool_args(const cli::factory::FactoryShareCmd& command);

template <class T>
Result<T> with_could_not_read_context(Result<T> result, const std::filesystem::path& path) {
  if (result) return result;
  Error failure = std::move(result).error();
  failure.causes.insert(failure.causes.begin(), std::move(failure.message));
  failure.message = "could not read " + files::path_utf8(path);
  return failure;
}

template <class T>
Result<T> with_static_context(Result<T> result, std::string_view message) {
  if (result) return result;
  Error failure = std::move(result).error();
  failure.causes.insert(failure.causes.begin(), std::move(failure.message));
  failure.message = std::string(message);
  return failure;
}

}  // namespace korvel::commands
