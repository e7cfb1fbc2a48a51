// Each system's words; a body answers its own (system_words_linux.cpp, system_words_windows.cpp).

#include "platform/system_words.h"

namespace korvel::platform {

const SystemWords& linux_system_words() {
  static constexpr SystemWords kLinux{
      .machine_rights_tool = "sudo",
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
      .mdns_resolver = "Avahi daemon",
      .machine_install_needs_rights =
          "installing the korveld service needs root rights.\n"
          "Run `sudo korvel install`, or install it with:\n"
          "  curl -fsSL https://korvel.dev/install.sh | sh\n"
          "or install it for your account only, without root rights:\n"
          "  korvel install --user",
      .user_autostart = "starts when you log in",
      .user_autostart_entry = "log-in autostart",
      .token_variable_line = "  export KORVEL_TOKEN=$(korvel daemon get-token)",
      .doctor_fix_advice = "Run `korvel doctor --fix` as root (sudo) to {steps}.",
      .repair_needs_rights = "repairing the daemon services needs root rights: run this with sudo",
      .service_start_failed = "Starting the korveld service failed: ",
      .install_cancelled_repair =
          "install cancelled. Run `sudo korvel doctor --fix` to repair the existing node",
      .user_autostart_at_sign_in_only = false};
  return kLinux;
}

// The machine's rights on Windows are an elevated process's: the system's own `sudo` (Windows 11)
// runs one command elevated, as on Linux, and an Administrator terminal is where the texts send the
// user; the node's machine service is in the service manager, a user's node starts through the
// sign-in Run value. A file for its owner alone has the file door's owner-only access list; a
// user's own programs are where the usual installers put them, in the profile. A user's secrets
// are in the account's credential store (the keyring's Windows body), the same in every session
// of the account; no resolver daemon answers a multicast DNS browse here (the browse's Windows
// body).
const SystemWords& windows_system_words() {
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
      .mdns_resolver = "resolver",
      .machine_install_needs_rights =
          "installing the korveld service needs administrator rights.\n"
          "Run `korvel install` from an Administrator terminal, install with:\n"
          "  irm https://korvel.dev/install.ps1 | iex\n"
          "or install it for your account only, without administrator rights:\n"
          "  korvel install --user",
      .user_autostart = "starts when you sign in to Windows",
      .user_autostart_entry = "sign-in Run key",
      .token_variable_line = "  $env:KORVEL_TOKEN = korvel daemon get-token",
      .doctor_fix_advice = "Run `korvel doctor --fix` from an Administrator terminal to {steps}.",
      .repair_needs_rights =
          "repairing the daemon services needs administrator rights: run this "
          "from an Administrator terminal",
      .service_start_failed = "Start-Service korveld failed: ",
      .install_cancelled_repair =
          "install cancelled. Run `korvel doctor --fix` from an "
          "Administrator terminal to repair the existing node",
      .user_autostart_at_sign_in_only = true};
  return kWindows;
}

}  // namespace korvel::platform
