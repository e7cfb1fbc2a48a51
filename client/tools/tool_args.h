#pragma once

// The small argument readers the tool handlers share. A tool's arguments are normally an object;
// any other value has no members, so every argument counts as absent.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/tools/tool_table.h"
#include "core/result.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// The text without the Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Unicode scalar values in well-formed UTF-8 text.
std::size_t char_count(std::string_view text);

// The member's text, untrimmed, when it is a string; none otherwise.
std::optional<std::string> optional_string_argument(const json::Value& arguments,
                                                    std::string_view name);

// The member's text trimmed, when it is a string that is not blank; none otherwise.
std::optional<std::string> tool_arg_opt_str(const json::Value& arguments, std::string_view name);

// The member's text trimmed; "{name} is required" when missing, not a string or blank.
Result<std::string> tool_arg_required_str(const json::Value& arguments, std::string_view name);

// The present time, in UTC.
json::Timestamp utc_now();

// True only for the JSON value true.
bool optional_flag(const json::Value& arguments, std::string_view name);

// A text given as a UUID: "{name} must be a UUID" with the reason when it does not read as one.
Result<std::optional<json::Uuid>> read_tool_uuid_arg(
    const Checked<std::optional<std::string>>& text, std::string_view name);
Result<json::Uuid> read_tool_uuid_arg(const Checked<std::string>& text, std::string_view name);

// A typed argument's value, or its refusal as the call's error.
template <class T>
Result<T> judged(const Checked<T>& value) {
  if (!value) return Error{value.error().message};
  return *value;
}

// The value of an optional argument read `lenient`, which is never refused: none when left out.
template <class T>
std::optional<T> given(const Checked<std::optional<T>>& value) {
  return value ? *value : std::nullopt;
}

}  // namespace korvel::mcp
