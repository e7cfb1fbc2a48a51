#include "platform/system_words.h"

namespace korvel::platform {

// The machine's rights on Windows are an elevated process's: the system's own `sudo` (Windows 11)
// runs one command elevated, as on Linux; the node's machine service is in the service manager. A
// file for its owner alone has the file door's owner-only access list; a user's own programs are
// where the usual installers put them, in the profile. A user's secrets are in the account's
// credential store (the keyring's Windows body), the same in every session of the account; no
// resolver daemon answers a multicast DNS browse here (the browse's Windows body).
const SystemWords& system_words() {
  static constexpr SystemWords kWindows{
      .machine_rights_tool = "sudo",
      .machine_rights = "administrator rights",
      .machine_rights_holder = "an administrator",
      .run_with_machine_rights = "in an administrator terminal",
      .machine_service = "Windows service",
      .restart_machine_service = "sudo sc.exe stop korveld, then sudo sc.exe start korveld",
      .owner_only_file = "only your account and SYSTEM may open it",
      .users_program_example = "%USERPROFILE%\\.local\\bin\\{program}.exe",
      .secret_store = "the credential store",
      .secret_store_here = "this account's credential store",
      .secret_store_elsewhere = "the account whose credential store",
      .mdns_resolver = "resolver"};
  return kWindows;
}

}  // namespace korvel::platform
