#include "client/tool_framework/tool_args.h"

#include <fmt/format.h>

#include <chrono>

#include "core/result/result_try.h"
#include "core/text/utf8_columns.h"
#include "core/text_trim.h"

namespace korvel::tool_framework {

std::string_view trim_white_space(std::string_view text) {
  return white_space_trimmed(text);
}

json::Timestamp utc_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return json::Timestamp{seconds.count(), static_cast<std::uint32_t>(nanos.count())};
}

std::size_t char_count(std::string_view text) {
  return utf8_length(text);
}

Result<json::Uuid> read_tool_uuid_arg(const Checked<std::string>& text, std::string_view name) {
  KORVEL_ASSIGN_OR_RETURN(auto given, judged(text));
  auto id = json::parse_uuid(given);
  if (!id) return Error{fmt::format("{} must be a UUID", name), id.error().message};
  return *id;
}

Result<std::optional<json::Uuid>> read_tool_uuid_arg(
    const Checked<std::optional<std::string>>& text, std::string_view name) {
  if (!text || !*text) return std::optional<json::Uuid>();
  auto id = json::parse_uuid(**text);
  if (!id) return Error{fmt::format("{} must be a UUID", name), id.error().message};
  return std::optional<json::Uuid>(*id);
}

}  // namespace korvel::tool_framework
