// The words that name this system's facilities: Linux's as its texts have always said them, and
// Windows' naming none of Linux's (a Linux word is untrue in a Windows program's line: its keys
// are in the credential store, and no Avahi daemon answers its browse).

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/system_words.h"

namespace korvel::platform {
namespace {

// Gathers the words that the checks below walk through. The fields are listed by hand, so one
// added to SystemWords goes unchecked here until it is added to this list too.
std::vector<std::string_view> every_word(const SystemWords& words) {
  return {words.machine_rights_tool,
          words.machine_rights,
          words.machine_rights_holder,
          words.machine_service,
          words.restart_machine_service,
          words.owner_only_file,
          words.users_program_example,
          words.secret_store,
          words.secret_store_here,
          words.secret_store_elsewhere,
          words.mdns_resolver};
}

#ifdef _WIN32
TEST(SystemWords, WindowsWordsNameNoLinuxFacility) {
  for (const std::string_view word : every_word(system_words())) {
    EXPECT_FALSE(word.empty());
    // Parts of words, looked for anywhere in a text: "mode 0" catches a file mode such as "mode
    // 0600", and "/home/" a path in a Linux home folder. The search minds case, so "Session" would
    // pass.
    for (const std::string_view linux_only :
         {"Avahi", "keyring", "session", "systemd", "systemctl", "mode 0", "/home/"}) {
      EXPECT_EQ(word.find(linux_only), std::string_view::npos) << word;
    }
  }
  EXPECT_EQ(system_words().secret_store, "the credential store");
}
#else
TEST(SystemWords, LinuxWordsAreTheTextsOwn) {
  const SystemWords& words = system_words();
  // These are compared letter for letter, so a changed wording has to be changed here as well. The
  // loop at the end asks of the other words merely that they are not empty.
  EXPECT_EQ(words.secret_store, "the keyring");
  EXPECT_EQ(words.secret_store_here, "this session's keyring");
  EXPECT_EQ(words.secret_store_elsewhere, "the session whose keyring");
  EXPECT_EQ(words.mdns_resolver, "Avahi daemon");
  for (const std::string_view word : every_word(words)) EXPECT_FALSE(word.empty());
}
#endif

// The installer's and the doctor's Windows sentences, each as the Windows program says it.
TEST(SystemWords, WindowsInstallAndDoctorSentencesAreWindowsOwn) {
  // Takes the Windows table by its own name and not through system_words(), so a build for Linux
  // checks these sentences too.
  const SystemWords& words = windows_system_words();
  struct Case {
    const char* what;
    std::string_view said;
    // The expected text. Neighbouring literals join into one string, so a line ends only where
    // "\n" is written, and the two spaces before a command are part of the text.
    std::string_view text;
  };
  const Case cases[] = {
      {"machine install without the rights", words.machine_install_needs_rights,
       "installing the korveld service needs administrator rights.\n"
       "Run `korvel install` from an Administrator terminal, install with:\n"
       "  irm https://korvel.dev/install.ps1 | iex\n"
       "or install it for your account only, without administrator rights:\n"
       "  korvel install --user"},
      {"autostart", words.user_autostart, "starts when you sign in to Windows"},
      {"autostart entry", words.user_autostart_entry, "sign-in Run key"},
      {"token line", words.token_variable_line, "  $env:KORVEL_TOKEN = korvel daemon get-token"},
      {"doctor advice", words.doctor_fix_advice,
       "Run `korvel doctor --fix` from an Administrator terminal to {steps}."},
      {"repair without the rights", words.repair_needs_rights,
       "repairing the daemon services needs administrator rights: run this from an "
       "Administrator terminal"},
      {"install cancelled", words.install_cancelled_repair,
       "install cancelled. Run `korvel doctor --fix` from an Administrator terminal to repair "
       "the existing node"},
      {"machine service", words.machine_service, "Windows service"},
      {"service start failed", words.service_start_failed, "Start-Service korveld failed: "},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows every sentence that differs,
  // each named by its case.
  for (const Case& c : cases) EXPECT_EQ(c.said, c.text) << c.what;
  EXPECT_TRUE(words.user_autostart_at_sign_in_only);
}

// Linux says the same sentences with its own facilities, as it always has.
TEST(SystemWords, LinuxInstallAndDoctorSentencesKeepTheirWords) {
  // The counterpart of the table above, also taken by its own name, so that a Windows build checks
  // the Linux sentences.
  const SystemWords& words = linux_system_words();
  EXPECT_EQ(words.machine_install_needs_rights,
            "installing the korveld service needs root rights.\n"
            "Run `sudo korvel install`, or install it with:\n"
            "  curl -fsSL https://korvel.dev/install.sh | sh\n"
            "or install it for your account only, without root rights:\n"
            "  korvel install --user");
  EXPECT_EQ(words.user_autostart, "starts when you log in");
  EXPECT_EQ(words.user_autostart_entry, "log-in autostart");
  EXPECT_EQ(words.token_variable_line, "  export KORVEL_TOKEN=$(korvel daemon get-token)");
  // The mark {steps} stays unfilled in the table, so it is compared as it stands; a table that
  // lost it would leave no place for the steps.
  EXPECT_EQ(words.doctor_fix_advice, "Run `korvel doctor --fix` as root (sudo) to {steps}.");
  EXPECT_EQ(words.repair_needs_rights,
            "repairing the daemon services needs root rights: run this with sudo");
  EXPECT_EQ(words.install_cancelled_repair,
            "install cancelled. Run `sudo korvel doctor --fix` to repair the existing node");
  // The colon and the space at the end belong to the text, so that a cause can follow directly.
  // Trimming them would run the two together.
  EXPECT_EQ(words.service_start_failed, "Starting the korveld service failed: ");
  EXPECT_FALSE(words.user_autostart_at_sign_in_only);
}

// Compares addresses, not contents: system_words() must hand out the very table of its system, and
// a copy with equal words would fail.
TEST(SystemWords, ThisSystemsTableIsItsOwn) {
#ifdef _WIN32
  EXPECT_EQ(&system_words(), &windows_system_words());
#else
  EXPECT_EQ(&system_words(), &linux_system_words());
#endif
}

}  // namespace
}  // namespace korvel::platform
