// The words that name this system's facilities: Linux's as its texts have always said them, and
// Windows' naming none of Linux's (a Linux word is untrue in a Windows program's line: its keys
// are in the credential store, and no Avahi daemon answers its browse).

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/system_words.h"

namespace korvel::platform {
namespace {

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
  EXPECT_EQ(words.secret_store, "the keyring");
  EXPECT_EQ(words.secret_store_here, "this session's keyring");
  EXPECT_EQ(words.secret_store_elsewhere, "the session whose keyring");
  EXPECT_EQ(words.mdns_resolver, "Avahi daemon");
  for (const std::string_view word : every_word(words)) EXPECT_FALSE(word.empty());
}
#endif

}  // namespace
}  // namespace korvel::platform
