/*
 * Binds the system's name rule to the Windows one.
 */
#include "core/files/name_rules.h"

namespace korvel::files {

std::optional<std::string> system_name_refusal(std::string_view text) {
  return windows_name_refusal(text);
}

}  // namespace korvel::files
