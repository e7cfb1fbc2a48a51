#include "platform/machine_rights.h"

#include "core/files/account.h"

namespace korvel::platform {

bool may_change_machine() {
  return files::effective_account() == files::root_account();
}

}  // namespace korvel::platform
