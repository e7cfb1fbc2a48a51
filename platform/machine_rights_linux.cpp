#include <unistd.h>

#include "platform/machine_rights.h"

namespace korvel::platform {

bool may_change_machine() {
  return ::geteuid() == 0;
}

}  // namespace korvel::platform
