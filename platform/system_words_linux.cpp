#include "platform/system_words.h"

namespace korvel::platform {

const SystemWords& system_words() {
  static constexpr SystemWords kLinux{.machine_rights_tool = "sudo",
                                      .machine_rights = "root rights",
                                      .machine_rights_holder = "root",
                                      .run_with_machine_rights = "with root rights (sudo)",
                                      .machine_service = "systemd service",
                                      .restart_machine_service = "sudo systemctl restart korveld",
                                      .owner_only_file = "mode 0600",
                                      .users_program_example = "/home/<user>/.local/bin/{program}",
                                      .secret_store = "the keyring",
                                      .secret_store_here = "this session's keyring",
                                      .secret_store_elsewhere = "the session whose keyring",
                                      .mdns_resolver = "Avahi daemon"};
  return kLinux;
}

}  // namespace korvel::platform
