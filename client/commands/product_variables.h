#pragma once

// The product's environment variables as a command reads them: "KORVEL_" + suffix, else the
// older product's "OLMET_" + suffix (core/product_env.h), as text or as a UUID.

#include <optional>
#include <string>
#include <string_view>

// read_env_uuid, the variable read as a UUID, comes with the report requests, which read the
// same variables.
#include "client/reports/report_requests.h"
#include "core/result/result.h"
#include "platform/product_environment.h"
#include "protocol/json/uuid.h"

namespace korvel::commands {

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

// The session id given with `flag`, else the one the node put into this session's environment.
Result<json::Uuid> session_id_or_env(std::optional<json::Uuid> given, std::string_view flag);

}  // namespace korvel::commands
