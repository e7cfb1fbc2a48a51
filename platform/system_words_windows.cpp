#include "platform/system_words.h"

namespace korvel::platform {

// The machine's rights on Windows are an elevated process's: the system's own `sudo` (Windows 11)
// runs one command elevated, as on Linux; the node's machine service is in the service manager.
const SystemWords& system_words() {
  static constexpr SystemWords kWindows{
      .machine_rights_tool = "sudo",
      .machine_rights = "administrator rights",
      .machine_rights_holder = "an administrator",
      .machine_service = "Windows service",
      .restart_machine_service = "sudo sc.exe stop korveld, then sudo sc.exe start korveld"};
  return kWindows;
}

}  // namespace korvel::platform
