#pragma once

// Value kinds whose rule is the program's own, named by the command declarations.

#include <string>
#include <string_view>
#include <utility>

#include "client/cli/value.h"

namespace korvel::cli {

// A release version X.Y.Z without leading zeros, also in the tag form "v1.2.3"; the value is the
// X.Y.Z text.
extern const ValueKind release_version_kind;

// When a pairing code or password expires: a number with m, h or d, or "never" (any case).
extern const ValueKind pairing_expiry_kind;

// A lifetime (watch tokens) and a duration (a task's pause), kept as typed for their commands to
// read: only a word after the option that begins with "-" and a digit is theirs, as for numbers.
extern const ValueKind lifetime_kind;
extern const ValueKind duration_kind;

// An RFC 3339 date and time with its offset; the value is the instant's text in UTC.
extern const ValueKind rfc3339_time_kind;

// KEY=VALUE: refused without "=" ("'A' is not key=value"); the value is the text as typed.
extern const ValueKind key_value_kind;
// The text of a key_value_kind value as (key, value), split at its first "=".
std::pair<std::string, std::string> split_key_value(std::string_view text);

// A repository link (repo_link.h): refused as parse_repo_link refuses it; the value is the text
// as typed, read again by the command.
extern const ValueKind repo_link_kind;
// An agent provider: claude, codex, opencode or openrouter (surrounding white space ignored); the
// value is the provider's name.
extern const ValueKind agent_provider_kind;
// The same without openrouter, which has no program of its own to install.
extern const ValueKind installable_provider_kind;

// A path that is not the empty text.
extern const ValueKind nonempty_path_kind;

// A whole number of minutes from 1 to 4294967295.
extern const ValueKind positive_minutes_kind;

}  // namespace korvel::cli
