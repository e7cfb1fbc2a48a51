#pragma once

// What the tool handlers share around their typed arguments: a typed text read as a UUID, a
// late argument's refusal as the call's error, a lenient one's value, and the text helpers and
// the clock they use.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/tool_framework/tool_table.h"
#include "core/result/result.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::tool_framework {

// The text without the Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Unicode scalar values in well-formed UTF-8 text.
std::size_t char_count(std::string_view text);

// The present time, in UTC.
json::Timestamp utc_now();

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

}  // namespace korvel::tool_framework
