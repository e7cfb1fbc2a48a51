#pragma once

// Value kinds whose rule is the program's own, named by the command declarations.

#include "client/cli/value.h"

namespace korvel::cli {

// A release version X.Y.Z without leading zeros, also in the tag form "v1.2.3"; the value is the
// X.Y.Z text.
extern const ValueKind release_version_kind;

// When a pairing code or password expires: a number with m, h or d, or "never" (any case).
extern const ValueKind pairing_expiry_kind;

// An RFC 3339 date and time with its offset; the value is the instant's text in UTC.
extern const ValueKind rfc3339_time_kind;

}  // namespace korvel::cli
