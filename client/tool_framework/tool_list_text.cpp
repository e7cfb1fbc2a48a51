#include "client/tool_framework/tool_list_text.h"

#include <algorithm>

namespace korvel::tool_framework {

namespace {

const json::Value* member(const json::Value& value, std::string_view key) {
  if (value.kind() != json::Kind::Object) return nullptr;
  return value.as_object().find(key);
}

std::string string_member(const json::Value& value, std::string_view key) {
  const json::Value* v = member(value, key);
  return v != nullptr && v->kind() == json::Kind::String ? v->as_string() : std::string();
}

}  // namespace

std::vector<std::string> tool_argument_names(const json::Value& input_schema) {
  std::vector<std::string> names;
  const json::Value* properties = member(input_schema, "properties");
  if (properties == nullptr || properties->kind() != json::Kind::Object) return names;
  for (const auto& entry : properties->as_object().members()) names.push_back(entry.key);
  return names;
}

std::vector<std::string> required_argument_names(const json::Value& input_schema) {
  std::vector<std::string> names;
  const json::Value* required = member(input_schema, "required");
  if (required == nullptr || required->kind() != json::Kind::Array) return names;
  for (const json::Value& item : required->as_array()) {
    if (item.kind() == json::Kind::String) names.push_back(item.as_string());
  }
  return names;
}

std::vector<std::string> tool_list_lines(const json::Value& catalogue) {
  std::vector<std::string> lines;
  if (catalogue.kind() != json::Kind::Array) return lines;
  for (const json::Value& entry : catalogue.as_array()) {
    static const json::Value kNone;
    const json::Value* schema = member(entry, "inputSchema");
    const json::Value& input = schema != nullptr ? *schema : kNone;
    const auto required = required_argument_names(input);
    std::string arguments;
    for (const std::string& name : tool_argument_names(input)) {
      if (!arguments.empty()) arguments += ", ";
      arguments += name;
      if (std::find(required.begin(), required.end(), name) != required.end()) arguments += '*';
    }
    std::string summary = string_member(entry, "description");
    if (const auto cut = summary.find(". "); cut != std::string::npos) summary.resize(cut);
    lines.push_back(string_member(entry, "name") + "(" + arguments + ")\n    " + summary);
  }
  return lines;
}

}  // namespace korvel::tool_framework
