#include "platform/system_words.h"

namespace korvel::platform {

const SystemWords& system_words() {
  static constexpr SystemWords kLinux{.machine_rights_tool = "sudo",
                                      .machine_rights = "root rights",
                                      .machine_rights_holder = "root",
                                      .machine_service = "systemd service",
                                      .restart_machine_service = "sudo systemctl restart korveld"};
  return kLinux;
}

}  // namespace korvel::platform
