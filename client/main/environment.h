#pragma once

// The product's environment variables. Each is named by a suffix ("SESSION_ID") behind the prefix
// "KORVEL_"; the older product used "OLMET_" for the same variables, and both are honoured: at
// start every variable is made visible under both names, and lookups try the current name first
// (client/commands/product_variables.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/commands/product_variables.h"
#include "core/product_env.h"
#include "platform/product_environment.h"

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

// The lookups of a single variable, which the commands make too.
using commands::LookupResult;
using commands::read_prefixed_env_var;
using commands::session_id_or_env;
using reports::read_env_uuid;

}  // namespace korvel::entry
