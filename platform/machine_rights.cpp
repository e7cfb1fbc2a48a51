/*
 * Reduces a fresh rights query to yes or no, and words refusals without querying.
 */
#include "platform/machine_rights.h"

namespace korvel::platform {

bool may_change_machine() {
  return machine_rights().granted;
}

Error machine_rights_refusal(std::string_view words, const MachineRights& rights) {
  return Error{std::string(words), rights.not_granted_because};
}

}  // namespace korvel::platform
