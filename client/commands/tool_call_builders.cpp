#include "client/commands/tool_call_builders.h"

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace korvel::commands {

namespace {

using Pairs = std::initializer_list<std::pair<std::string_view, std::optional<json::Value>>>;

// The pairs in order, those without a value left out.
json::Value tool_arguments_object(Pairs pairs) {
  json::Object out;
  for (const auto& [key, value] : pairs) {
    if (value) out.insert(std::string(key), *value);
  }
  return json::Value(std::move(out));
}

std::optional<json::Value> text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return json::Value(*value);
}

std::optional<json::Value> text(const std::string& value) {
  return json::Value(value);
}

// A list of texts; an empty one is left out.
std::optional<json::Value> texts(const std::vector<std::string>& values) {
  if (values.empty()) return std::nullopt;
  json::Array out(values.begin(), values.end());
  return json::Value(std::move(out));
}

std::optional<json::Value> number(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  return json::Value(*value);
}

ToolCallRequest call(std::string name, Pairs pairs) {
  return ToolCallRequest{std::move(name), tool_arguments_object(pairs)};
}

// The text of --file, else standard input; `what` names it in the error of the latter.
Result<std::string> text_from(const std::optional<std::filesystem::path>& file,
                              const TextSources& sources, std::string_view what) {
  if (file) {
    auto read = sources.file(*file);
    if (!read) return with_context("could not read " + file->string(), read.error());
    return std::move(*read);
  }
  auto read = sources.standard_input();
  if (!read) {
    return with_context("could not read the " + std::string(what) + " from standard input",
                        read.error());
  }
  return std::move(*read);
}

}  // namespace

Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Vaults&, const TextSources&) {
  return call("korvel_notes_vaults", {});
}

Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Ls& args, const TextSources&) {
  return call("korvel_notes_list", {{"vault", text(args.vault)}});
}

Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Search& args,
                                                const TextSources&) {
  return call("korvel_notes_search", {{"query", text(args.query)}, {"vault", text(args.vault)}});
}

Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Read& args, const TextSources&) {
  return call("korvel_notes_read", {{"path", text(args.path)}, {"vault", text(args.vault)}});
}

Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Write& args,
                                                const TextSources& sources) {
  std::string content;
  if (args.content) {
    content = *args.content;
  } else {
    auto read = text_from(args.file, sources, "note");
    if (!read) return std::move(read).error();
    content = std::move(*read);
  }
  return call("korvel_notes_write", {{"path", text(args.path)},
                                     {"content", json::Value(std::move(content))},
                                     {"base_sha256", text(args.base_sha256)},
                                     {"vault", text(args.vault)}});
}

Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Mv& args, const TextSources&) {
  return call("korvel_notes_move",
              {{"from", text(args.from)}, {"to", text(args.to)}, {"vault", text(args.vault)}});
}

Result<ToolCallRequest> notes_command_tool_call(const cli::notes::Rm& args, const TextSources&) {
  return call("korvel_notes_delete", {{"path", text(args.path)}, {"vault", text(args.vault)}});
}

Result<ToolCallRequest> settings_command_tool_call(const cli::settings::Ls&, const TextSources&) {
  return call("korvel_settings_list", {});
}

Result<ToolCallRequest> settings_command_tool_call(const cli::settings::Get& args,
                                                   const TextSources&) {
  return call("korvel_settings_get", {{"key", text(args.key)}});
}

Result<ToolCallRequest> settings_command_tool_call(const cli::settings::Set& args,
                                                   const TextSources& sources) {
  std::string value;
  if (args.value) {
    value = *args.value;
  } else {
    auto read = text_from(args.file, sources, "value");
    if (!read) return std::move(read).error();
    value = std::move(*read);
  }
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return call("korvel_settings_set",
              {{"key", text(args.key)}, {"value", json::Value(std::move(value))}});
}

Result<ToolCallRequest> settings_command_tool_call(const cli::settings::Unset& args,
                                                   const TextSources&) {
  return call("korvel_settings_unset", {{"key", text(args.key)}});
}

Result<ToolCallRequest> agent_cli_command_tool_call(const cli::agent_cli::Status& args) {
  return call("korvel_agent_clis", {{"node", text(args.node)}});
}

Result<ToolCallRequest> agent_cli_command_tool_call(const cli::agent_cli::Update& args) {
  return call("korvel_agent_clis_update", {{"node", text(args.node)}});
}

Result<ToolCallRequest> agent_cli_command_tool_call(const cli::agent_cli::AutoUpdate& args) {
  return call("korvel_agent_clis_auto_update",
              {{"enabled", json::Value(args.state == "on")}, {"node", text(args.node)}});
}

ToolCallRequest time_command_tool_call(const cli::time::Status&) {
  return call("korvel_timer_status", {});
}

ToolCallRequest time_command_tool_call(const cli::time::Start& args) {
  return call("korvel_timer_start", {{"description", text(args.description)},
                                     {"project", text(args.project)},
                                     {"tags", texts(args.tags)}});
}

ToolCallRequest time_command_tool_call(const cli::time::Stop& args) {
  return call("korvel_timer_stop", {{"entry_id", text(args.entry)}});
}

ToolCallRequest time_command_tool_call(const cli::time::Ls& args) {
  return call("korvel_time_entries", {{"from", text(args.from)}, {"to", text(args.to)}});
}

ToolCallRequest time_command_tool_call(const cli::time::Add& args) {
  return call("korvel_time_entry_create", {{"description", text(args.description)},
                                           {"start", text(args.start)},
                                           {"end", text(args.end)},
                                           {"duration_minutes", number(args.minutes)},
                                           {"project", text(args.project)},
                                           {"tags", texts(args.tags)}});
}

ToolCallRequest time_command_tool_call(const cli::time::Edit& args) {
  // --no-tags sends an empty list, which clears them; no tag option leaves them as they are.
  std::optional<json::Value> tags = args.no_tags ? json::Value(json::Array()) : texts(args.tags);
  return call("korvel_time_entry_update", {{"entry_id", text(args.entry_id)},
                                           {"description", text(args.description)},
                                           {"start", text(args.start)},
                                           {"end", text(args.end)},
                                           {"duration_minutes", number(args.minutes)},
                                           {"project", text(args.project)},
                                           {"tags", std::move(tags)}});
}

ToolCallRequest time_command_tool_call(const cli::time::Rm& args) {
  return call("korvel_time_entry_delete", {{"entry_id", text(args.entry_id)}});
}

ToolCallRequest time_command_tool_call(const cli::time::ProjectAdd& args) {
  return call(
      "korvel_time_project_create",
      {{"name", text(args.name)}, {"client", text(args.client)}, {"color", text(args.color)}});
}

ToolCallRequest time_command_tool_call(const cli::time::ProjectEdit& args) {
  std::optional<json::Value> archived;
  if (args.archive) {
    archived = json::Value(true);
  } else if (args.unarchive) {
    archived = json::Value(false);
  }
  return call("korvel_time_project_update", {{"project", text(args.project)},
                                             {"name", text(args.name)},
                                             {"client", text(args.client)},
                                             {"color", text(args.color)},
                                             {"archived", std::move(archived)}});
}

ToolCallRequest time_command_tool_call(const cli::time::ProjectRm& args) {
  return call("korvel_time_project_delete", {{"project", text(args.project)}});
}

Result<ToolCallRequest> tool_call_request(const cli::tool::Call& args) {
  auto parsed = json::parse_value(args.args);
  if (!parsed) return Error{"the arguments must be a JSON object", parsed.error().to_string()};
  if (parsed->kind() != json::Kind::Object) {
    return Error{"the arguments must be a JSON object, e.g. '{\"query\": \"backups\"}'"};
  }
  return ToolCallRequest{args.name, std::move(*parsed)};
}

}  // namespace korvel::commands
