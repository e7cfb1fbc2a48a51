#pragma once

// The product's environment variables. Each is named by a suffix ("SESSION_ID") behind the prefix
// "KORVEL_"; the older product used "OLMET_" for the same variables, and both are honoured: at
// start every variable is made visible under both names, and lookups try the current name first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/product_env.h"
#include "core/result.h"
#include "protocol/json/uuid.h"

namespace korvel::entry {

inline constexpr std::string_view kCurrentEnvPrefix = env::kCurrentPrefix;
inline constexpr std::string_view kOlderEnvPrefix = env::kOlderPrefix;

struct EnvVar {
  std::string name;
  std::string value;

  bool operator==(const EnvVar&) const = default;
};

// The product variables to write so that each holds one value under both prefixes, the
// "KORVEL_" value winning where both were set; sorted by name. Variables whose name or value is
// not UTF-8 are neither read nor carried over. The prefix test is case-sensitive.
std::vector<EnvVar> legacy_env_carry_over(const std::vector<EnvVar>& environment);

// Applies legacy_env_carry_over to this process. Must run before any other thread exists, since
// it writes the environment; child processes inherit the result.
void carry_over_legacy_env();

// A prefixed lookup: the text (possibly empty), not set, or set to bytes that are not UTF-8.
struct LookupResult {
  enum class Kind { value, not_set, not_text };
  Kind kind = Kind::not_set;
  std::string value;

  bool operator==(const LookupResult&) const = default;
};

// "KORVEL_" + suffix; only when that is not set at all, "OLMET_" + suffix. A current variable
// that is not text hides the older one.
LookupResult read_prefixed_env_var(std::string_view suffix);

// The prefixed variable read as a UUID; not set, not text and not a UUID all give none.
std::optional<json::Uuid> read_env_uuid(std::string_view suffix);

// The session id given with `flag`, else the one the node put into this session's environment.
Result<json::Uuid> session_id_or_env(std::optional<json::Uuid> given, std::string_view flag);

}  // namespace korvel::entry
