#include "platform/application_installer.h"

namespace korvel::platform {

bool runs_application_installers() {
  return true;
}

}  // namespace korvel::platform
