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

Result<ToolCallRequest> tool_call_request(const cli::tool::Call& args) {
  auto parsed = json::parse_value(args.args);
  if (!parsed) return Error{"the arguments must be a JSON object", parsed.error().to_string()};
  if (parsed->kind() != json::Kind::Object) {
    return Error{"the arguments must be a JSON object, e.g. '{\"query\": \"backups\"}'"};
  }
  return ToolCallRequest{args.name, std::move(*parsed)};
}

}  // namespace korvel::commands
