#pragma once

// The text every agent tool answers with: strings inside a result cleared of secrets and clipped,
// the value written as indented JSON, and the whole text clipped. Log tails use the redaction and
// the clip directly, line by line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json/value.h"

namespace korvel::tool_framework {

// Per-string limits, in characters: ordinary results, a factory board's cards, and tools whose
// point is one long text (a report read in full, a screen).
inline constexpr std::size_t kToolStringLimit = 4000;
inline constexpr std::size_t kBoardStringLimit = 8000;
inline constexpr std::size_t kLongTextLimit = 40000;
// The whole text of one result, in characters.
inline constexpr std::size_t kToolTextLimit = 60000;

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kClipMarker = "... [clipped]";

// The text unchanged when it has at most `limit` characters, else its first `limit` characters
// followed by the clip marker. Never cuts inside a character.
std::string clip_tool_text(std::string_view text, std::size_t limit);

// Whether an object key names a secret (access_token, API_KEY, credentials, ...).
bool is_secret_like_key(std::string_view key);

// The text with `token` (when it has at least 8 bytes) and token-like runs replaced by
// "[redacted]".
std::string redact_secrets(std::string_view text, const std::optional<std::string>& token);

// Every string redacted and clipped to `limit`; values under secret-like keys replaced whole.
json::Value redact_and_clip_json_strings(const json::Value& value, std::size_t limit,
                                         const std::optional<std::string>& token);

// The value redacted and clipped, written indented with sorted keys, the whole clipped to
// kToolTextLimit.
std::string tool_text_from_json_value(const json::Value& value, std::size_t limit,
                                      const std::optional<std::string>& token);

// The text tool_text_from_json_value gives, when it fits the whole-text limit without a clip;
// none when it would be clipped.
std::optional<std::string> unclipped_tool_text(const json::Value& value, std::size_t limit,
                                               const std::optional<std::string>& token);

// A list rendered as one array with the ordinary per-string limit.
std::string tool_text_from_json_list(json::Array values, const std::optional<std::string>& token);

}  // namespace korvel::tool_framework
