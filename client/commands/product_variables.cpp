/*
 * Looks up prefixed environment variables for commands and checks them in stages: set, valid
 * UTF-8, then, for a session id, a valid UUID.
 */
#include "client/commands/product_variables.h"

#include <fmt/format.h>

#include "core/product_env.h"
#include "core/text/utf8.h"
#include "platform/product_environment.h"

namespace korvel::commands {

LookupResult read_prefixed_env_var(std::string_view suffix) {
  auto value = env::read_prefixed(suffix);
  if (!value) return {};
  if (!is_valid_utf8(*value)) return {LookupResult::Kind::not_text, {}};
  return {LookupResult::Kind::value, std::move(*value)};
}

Result<json::Uuid> session_id_or_env(std::optional<json::Uuid> given, std::string_view flag) {
  if (given) return *given;
  const LookupResult found = read_prefixed_env_var("SESSION_ID");
  // A variable that is not set and one that is not text end in the same message. One set to empty
  // text passes this test and goes on to the UUID parser.
  if (found.kind != LookupResult::Kind::value) {
    return Error{fmt::format(
        "session id is required (pass {} or set KORVEL_SESSION_ID/OLMET_SESSION_ID)", flag)};
  }
  auto uuid = json::parse_uuid(found.value);
  if (!uuid) {
    return Error{
        fmt::format("session environment is not a valid UUID: {}", uuid.error().full_text())};
  }
  return *uuid;
}

}  // namespace korvel::commands
