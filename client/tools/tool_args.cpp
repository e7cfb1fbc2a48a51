/*
 * Reads single arguments of a tool call, where a member that is missing or of the wrong kind
 * counts as not given. The readers of raw JSON look members up through tool_argument, and
 * tool_arg_required_str builds on tool_arg_opt_str to turn absence into an error. The UUID readers
 * instead take a `Checked` text that was read earlier.
 */
#include "client/tools/tool_args.h"

#include <fmt/format.h>

#include <chrono>

#include "client/settings/detail/utf8.h"

namespace korvel::mcp {

std::string_view trim_white_space(std::string_view text) {
  return settings::detail::trim_white_space(text);
}

json::Timestamp utc_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Rounding down rather than toward zero keeps the nanoseconds between 0 and 999999999 even
  // before the epoch: -0.25 s becomes -1 s and 750000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return json::Timestamp{seconds.count(), static_cast<std::uint32_t>(nanos.count())};
}

std::size_t char_count(std::string_view text) {
  return settings::detail::utf8_length(text);
}

std::optional<std::string> optional_string_argument(const json::Value& arguments,
                                                    std::string_view name) {
  const json::Value* v = tool_argument(arguments, name);
  if (v == nullptr || v->kind() != json::Kind::String) return std::nullopt;
  return v->as_string();
}

std::optional<std::string> tool_arg_opt_str(const json::Value& arguments, std::string_view name) {
  const json::Value* v = tool_argument(arguments, name);
  if (v == nullptr || v->kind() != json::Kind::String) return std::nullopt;
  const std::string_view trimmed = trim_white_space(v->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::string> tool_arg_required_str(const json::Value& arguments, std::string_view name) {
  if (auto text = tool_arg_opt_str(arguments, name)) return std::move(*text);
  return Error{std::string(name) + " is required"};
}

bool optional_flag(const json::Value& arguments, std::string_view name) {
  const json::Value* v = tool_argument(arguments, name);
  return v != nullptr && v->kind() == json::Kind::Bool && v->as_bool();
}

Result<json::Uuid> read_tool_uuid_arg(const Checked<std::string>& text, std::string_view name) {
  // A refusal recorded when the argument was read becomes the call's error here, before any
  // parsing.
  auto given = judged(text);
  if (!given) return std::move(given).error();
  auto id = json::parse_uuid(*given);
  if (!id) return Error{fmt::format("{} must be a UUID", name), id.error().message};
  return *id;
}

Result<std::optional<json::Uuid>> read_tool_uuid_arg(
    const Checked<std::optional<std::string>>& text, std::string_view name) {
  // Text that was refused and text that was left out both give none; only a text that is present
  // and does not parse fails the call.
  if (!text || !*text) return std::optional<json::Uuid>();
  auto id = json::parse_uuid(**text);
  if (!id) return Error{fmt::format("{} must be a UUID", name), id.error().message};
  return std::optional<json::Uuid>(*id);
}

}  // namespace korvel::mcp
