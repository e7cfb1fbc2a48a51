#include "client/commands/factory/builders.h"

#include <variant>

#include "client/factory/goals.h"
#include "core/files/text_file.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text_trim.h"
#include "protocol/json/uuid.h"

namespace korvel::commands {

namespace {

// Config files and briefs are small; a bigger file is refused rather than read whole.
constexpr std::size_t kMaxOptionFileBytes = std::size_t{16} << 20;

json::Array string_array(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(text);
  return out;
}

}  // namespace

std::string new_cli_request_id() {
  return "cli-" + crypto::random_uuid_text();
}

Result<Utf8Text> read_text_option_file(const std::filesystem::path& path) {
  auto text = files::read_named_utf8_text_file(path, kMaxOptionFileBytes);
  if (!text) return with_could_not_read_context(Result<Utf8Text>(std::move(text).error()), path);
  if (!*text) {
    return with_could_not_read_context(Result<Utf8Text>(Error{"No such file or directory"}), path);
  }
  return std::move(**text);
}

Result<std::optional<std::string>> read_settings_file_option(
    const std::optional<std::filesystem::path>& path, bool clear) {
  if (path) {
    KORVEL_ASSIGN_OR_RETURN(auto text, read_text_option_file(*path));
    return std::optional<std::string>(std::move(text).text());
  }
  if (clear) return std::optional<std::string>(std::string());
  return std::optional<std::string>();
}

json::Object file_scope_object(const std::optional<std::string>& project,
                               const std::optional<std::string>& company, bool folder_team) {
  json::Object out;
  if (project) out.insert("project", *project);
  if (company) out.insert("company", *company);
  if (folder_team) out.insert("folder_team", true);
  return out;
}

std::pair<std::string, json::Object> run_step_tool_call(const json::Uuid& card,
                                                        std::string_view script_sha256) {
  json::Object arguments;
  arguments.insert("card", json::to_string(card));
  arguments.insert("script_sha256", script_sha256);
  return {"korvel_factory_run_step", std::move(arguments)};
}

std::vector<factory::AcceptanceCheckInput> parse_acceptance_check_texts(
    const std::vector<std::string>& texts) {
  std::vector<factory::AcceptanceCheckInput> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(factory::parse_acceptance_check_text(text));
  return out;
}

void insert_string_list_if_any(json::Object& object, std::string_view key,
                               const std::vector<std::string>& texts) {
  if (!texts.empty()) object.insert(std::string(key), string_array(texts));
}

json::Object factory_share_command_tool_args(const cli::factory::FactoryShareCmd& command) {
  namespace f = cli::factory;
  json::Object out;
  if (const auto* create = std::get_if<f::ShareCreate>(&command)) {
    out.insert("name", create->name);
    out.insert("label", create->label);
    insert_string_list_if_any(out, "accounts", create->accounts);
    insert_string_list_if_any(out, "projects", create->projects);
    insert_string_list_if_any(out, "partner_users", create->partner_users);
    if (create->expires_hours) out.insert("expires_hours", *create->expires_hours);
    if (create->node) out.insert("node", *create->node);
  } else if (const auto* accept = std::get_if<f::ShareAccept>(&command)) {
    out.insert("link", accept->link);
    out.insert("label", accept->label);
    if (accept->node) out.insert("node", *accept->node);
  } else if (const auto* update = std::get_if<f::ShareUpdate>(&command)) {
    out.insert("share", update->share);
    insert_string_list_if_any(out, "accounts", update->accounts);
    insert_string_list_if_any(out, "projects", update->projects);
    if (update->clear_partner_users || !update->partner_users.empty()) {
      out.insert("partner_users", string_array(update->partner_users));
    }
  } else if (const auto* revoke = std::get_if<f::ShareRevoke>(&command)) {
    out.insert("share", revoke->share);
  }
  return out;
}

}  // namespace korvel::commands
