#include "client/mcp/families/settings_text.h"

#include <fmt/format.h>

#include "client/tool_framework/tool_args.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace korvel::mcp {

namespace {

constexpr std::string_view kPrefix = "korvel-";
constexpr std::size_t kPreviewChars = 80;

// Runs of white space made one blank, the ends dropped.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_utf8_or_replacement(text, pos);
    if (unicode::is_white_space(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string first_chars(std::string_view text, std::size_t count, bool& cut) {
  std::size_t pos = 0;
  std::size_t n = 0;
  while (pos < text.size() && n < count) {
    next_utf8_or_replacement(text, pos);
    ++n;
  }
  cut = pos < text.size();
  return std::string(text.substr(0, pos));
}

std::string_view state_word(proto::AiSetupState state) {
  switch (state) {
    case proto::AiSetupState::Ok:
      return "up to date";
    case proto::AiSetupState::Missing:
      return "behind";
    case proto::AiSetupState::NotApplicable:
      return "n/a";
    case proto::AiSetupState::Disabled:
      return "off";
    case proto::AiSetupState::Error:
      return "error";
  }
  return "error";
}

}  // namespace

std::string prefixed_setting_key(std::string_view key) {
  if (key.starts_with(kPrefix)) return std::string(key);
  return std::string(kPrefix) + std::string(key);
}

std::string setting_value_text(const json::Value& value) {
  if (value.kind() == json::Kind::String) return value.as_string();
  return json::to_compact(value);
}

Result<std::string> setting_text(const Preferences& values, const std::string& key) {
  const auto it = values.find(key);
  if (it == values.end()) {
    return Error{
        fmt::format("{} is not set. korvel_settings_list shows the settings that are.", key)};
  }
  std::string text = setting_value_text(it->second);
  if (auto parsed = json::parse_value(text)) {
    if (parsed->kind() == json::Kind::Object || parsed->kind() == json::Kind::Array) {
      return json::to_pretty(*parsed);
    }
  }
  return text;
}

std::string render_settings_list(const Preferences& values) {
  if (values.empty()) {
    return "No settings saved yet. They appear once a Korvel app connected to this cluster has "
           "started.";
  }
  std::string out = fmt::format("{} settings:", values.size());
  for (const auto& [key, value] : values) {
    bool cut = false;
    std::string preview =
        first_chars(collapse_white_space(setting_value_text(value)), kPreviewChars, cut);
    if (cut) preview += "...";
    out += fmt::format("\n{} = {}", key, preview);
  }
  return out;
}

std::string render_agent_cli_status(const proto::AiSetupStatus& status) {
  std::string out =
      fmt::format("Agent CLIs on {} (run as {}). Automatic updates: {}.", status.node_name,
                  status.user.empty() ? "?" : status.user, status.cli_auto_update ? "on" : "off");
  bool any = false;
  for (const auto& check : status.checks) {
    if (!check.key.starts_with("cli:")) continue;
    any = true;
    out += fmt::format("\n- {} [{}]", check.label, state_word(check.state));
    if (check.detail) out += fmt::format(": {}", *check.detail);
  }
  if (any) return out;
  for (const auto& check : status.checks) {
    if (check.state == proto::AiSetupState::Error) {
      return out + fmt::format("\n{}: {}", check.label, check.detail.value_or("error"));
    }
  }
  return out + "\nNo agent CLI found for the agent account yet (or the first check has not run).";
}

}  // namespace korvel::mcp
