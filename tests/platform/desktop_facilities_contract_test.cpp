// What the doors to the desktop's and the machine's facilities promise on every system, met
// through their headers alone, where no display, desktop handler or service manager can be had
// here: a display named by nothing is none and a window's start is refused in words; the runtime
// folder of this account's alone serves a window, and none another account may enter; with no
// handler to be found the start fails in words and runs nothing; the desktop's registrations are
// the values a Windows body writes and the folder menu is installed, found and removed whole; a
// service's texts refuse control characters and name its states, its machine-wide paths lie
// under the test's root, and a service that is not there is missing, unregistered and nothing to
// remove. The same cases run on Linux and, in the Windows build, under Wine.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// The key's own security descriptor; these need the types of windows.h first.
#include <sddl.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/desktop_display.h"
#include "platform/desktop_registration.h"
#include "platform/environment_variables.h"
#include "platform/local_boundary/desktop_handler.h"
#include "platform/service.h"
#include "platform/temporary_folder.h"

namespace korvel::platform {

// A value as a failed comparison shows it.
void PrintTo(const RegistryValue& value, std::ostream* out) {
  *out << value.key << " [" << value.name << "] = " << value.data;
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of the test's own, only this account's, removed at its end; the variables a case
// sets are given back as they were (empty, which names nothing, where they were unset).
class OwnFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = temporary_folder() / ("korvel-facilities-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(folder_));
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    for (const auto& [name, value] : before_) {
      (void)set_environment_variable(name, value.value_or(""));
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void set(const std::string& name, const std::string& value) {
    before_.emplace_back(name, environment_value(name));
    ASSERT_TRUE(set_environment_variable(name, value));
  }
  fs::path folder_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> before_;
};

class WindowFolderContract : public OwnFolder {};
class DesktopHandlerContract : public OwnFolder {};
class FolderMenuContract : public OwnFolder {};
class ServiceDefinitionContract : public OwnFolder {};

// ---- the display ----

TEST(DesktopDisplayContract, ADisplayNamedByNothingIsNoneAndAWindowsStartIsRefusedInWords) {
  const DisplayNames nothing{};
  EXPECT_FALSE(named_display_identity(nothing).has_value());
  const auto reached = reach_window_display(nothing);
  ASSERT_FALSE(reached.ok()) << reached->name;
  EXPECT_FALSE(reached.error().full_text().empty());
  EXPECT_FALSE(display_identities_of_process(std::int64_t{1} << 40).has_value())
      << "a process no number can have has no environment to read";
  const ReachedDisplay elsewhere{DisplayKind::x11, "far.example:0", "far.example:0"};
  EXPECT_TRUE(display_answers_within(elsewhere, 10ms)) << "another host's display is not asked";
}

TEST_F(WindowFolderContract, ARuntimeFolderOfThisAccountsAloneServesAWindow) {
  const auto checked = check_window_runtime_folder(folder_);
  EXPECT_TRUE(checked.ok()) << checked.error().full_text();
}

TEST_F(WindowFolderContract, AFolderAnotherAccountMayEnterOrALinkToOneServesNone) {
#ifdef _WIN32
  GTEST_SKIP() << "a window's start on Windows asks nothing of a runtime folder";
#endif
  const fs::path open = folder_ / "open";
  ASSERT_TRUE(fs::create_directory(open));
  fs::permissions(open, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  const fs::path link = folder_ / "link";
  fs::create_directory_symlink(folder_, link);
  for (const fs::path& refused : {open, link, folder_ / "missing"}) {
    SCOPED_TRACE(refused.string());
    const auto checked = check_window_runtime_folder(refused);
    ASSERT_FALSE(checked.ok());
    EXPECT_FALSE(checked.error().full_text().empty());
  }
}

// ---- the desktop's handler of links ----

TEST_F(DesktopHandlerContract, WithNoHandlerToBeFoundTheStartFailsInWordsAndRunsNothing) {
  set("PATH", folder_.string());  // a folder that holds no program
  const auto started = local_boundary::start_desktop_handler("korvel://pair?code=1");
  ASSERT_FALSE(started.ok()) << "a handler was started: " << started->id().number();
  EXPECT_FALSE(started.error().reason().empty());
}

// ---- the desktop's registrations ----

const FolderMenu kOneEntryMenu{.name = "korvel",
                               .title = "Korvel",
                               .program = "C:\\Program Files\\Korvel\\korvel_app.exe",
                               .entries = {{.key = "01session",
                                            .label = "Open terminal here",
                                            .arguments = {"--shell-open", "session"}}}};

TEST(DesktopRegistrationValues, TheLinkSchemeIsAUrlProtocolOpenedWithTheLink) {
  const LinkSchemeHandler handler{.scheme = "korvel",
                                  .application_id = "dev.tessim.korvel",
                                  .title = "Korvel",
                                  .program = "C:\\Program Files\\Korvel\\korvel_app.exe"};
  const std::vector<RegistryValue> expected = {
      {"Software\\Classes\\korvel", "", "URL:Korvel"},
      {"Software\\Classes\\korvel", "URL Protocol", ""},
      {"Software\\Classes\\korvel\\DefaultIcon", "",
       "\"C:\\Program Files\\Korvel\\korvel_app.exe\",0"},
      {"Software\\Classes\\korvel\\shell\\open\\command", "",
       "\"C:\\Program Files\\Korvel\\korvel_app.exe\" \"%1\""},
  };
  EXPECT_EQ(link_scheme_registry_values(handler), expected);
}

TEST(DesktopRegistrationValues, TheFolderMenuIsASubmenuUnderEachOfItsThreeBases) {
  const std::string icon = "\"C:\\Program Files\\Korvel\\korvel_app.exe\",0";
  const std::string command =
      "\"C:\\Program Files\\Korvel\\korvel_app.exe\" --shell-open session \"%V\"";
  std::vector<RegistryValue> expected;
  for (const std::string base :
       {"Directory\\shell", "Directory\\Background\\shell", "Drive\\shell"}) {
    const std::string verb = "Software\\Classes\\" + base + "\\Korvel";
    EXPECT_EQ(folder_menu_verb_key(base, "Korvel"), verb);
    const std::string entry = verb + "\\shell\\01session";
    expected.insert(expected.end(), {{verb, "MUIVerb", "Korvel"},
                                     {verb, "Icon", icon},
                                     {verb, "SubCommands", ""},
                                     {entry, "MUIVerb", "Open terminal here"},
                                     {entry, "Icon", icon},
                                     {entry + "\\command", "", command}});
  }
  EXPECT_EQ(folder_menu_registry_values(kOneEntryMenu), expected);
}

TEST(DesktopRegistrationValues, TheMenuIsSaidWrittenByItsFirstEntryUnderTheBackgroundsMenu) {
  EXPECT_EQ(folder_menu_status_key(kOneEntryMenu),
            "Software\\Classes\\Directory\\Background\\shell\\Korvel\\shell\\01session");
  FolderMenu two = kOneEntryMenu;
  two.title = "Other";
  two.entries.insert(two.entries.begin(), {.key = "00first", .label = "First", .arguments = {}});
  EXPECT_EQ(folder_menu_status_key(two),
            "Software\\Classes\\Directory\\Background\\shell\\Other\\shell\\00first");
  FolderMenu none = kOneEntryMenu;
  none.entries.clear();
  EXPECT_EQ(folder_menu_status_key(none), std::nullopt) << "a menu of no entries is never written";
}

TEST(DesktopRegistrationValues, TheSchemesDefaultHandlerIsSetAndEveryOtherLineKept) {
  EXPECT_EQ(with_default_scheme_handler("", "korvel", "korvel.desktop"),
            "[Default Applications]\nx-scheme-handler/korvel=korvel.desktop\n");
  const std::string mine = with_default_scheme_handler(
      "[Default Applications]\ntext/html=firefox.desktop\n"
      "x-scheme-handler/korvel=old.desktop\n[Added Associations]\n"
      "image/png=viewer.desktop\n",
      "korvel", "korvel.desktop");
  EXPECT_NE(mine.find("text/html=firefox.desktop\n"), std::string::npos) << mine;
  EXPECT_NE(mine.find("x-scheme-handler/korvel=korvel.desktop\n"), std::string::npos) << mine;
  EXPECT_EQ(mine.find("old.desktop"), std::string::npos) << mine;
  EXPECT_NE(mine.find("[Added Associations]\nimage/png=viewer.desktop\n"), std::string::npos)
      << mine;
}

TEST_F(FolderMenuContract, TheFolderMenuIsInstalledFoundAndRemovedWhole) {
  // Where this user's menu is kept: the folder of the test's own on Linux, the user's classes key
  // on Windows (a Windows body takes the place for its words alone). A title of its own, so that
  // nothing else's menu is touched.
  set("XDG_DATA_HOME", (folder_ / "data").string());
  const auto place = folder_menu_place();
  ASSERT_TRUE(place.has_value());
  FolderMenu menu = kOneEntryMenu;
  menu.name = "korvel-contract-" + std::to_string(std::random_device()());
  menu.title = "KorvelContract" + std::to_string(std::random_device()());
  menu.program = temporary_folder() / "korvel_app";
  EXPECT_FALSE(folder_menu_installed(*place, menu));
  const auto installed = install_folder_menu(*place, menu);
  ASSERT_TRUE(installed.ok()) << installed.error().full_text();
  EXPECT_TRUE(folder_menu_installed(*place, menu));
  const auto removed = remove_folder_menu(*place, menu);
  ASSERT_TRUE(removed.ok()) << removed.error().full_text();
  EXPECT_FALSE(folder_menu_installed(*place, menu));
  EXPECT_TRUE(remove_folder_menu(*place, menu).ok()) << "nothing to remove is no failure";
}

#ifdef _WIN32
// A verb key of the menu made first with a list that lets nobody set its values or add a key
// below it, then removed whole (its owner may always change its list).
class RefusingKey {
 public:
  explicit RefusingKey(const std::string& key) : key_(std::wstring(key.begin(), key.end())) {
    PSECURITY_DESCRIPTOR refusing = nullptr;
    // Everyone may read and delete it, and neither set a value nor make a key below it.
    made_ = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:(D;;0x6;;;WD)(A;;0xF003F;;;WD)", SDDL_REVISION_1, &refusing, nullptr) &&
            [&] {
              SECURITY_ATTRIBUTES attributes{sizeof attributes, refusing, FALSE};
              HKEY made = nullptr;
              const bool created =
                  ::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_READ,
                                    &attributes, &made, nullptr) == ERROR_SUCCESS;
              if (created) ::RegCloseKey(made);
              return created;
            }();
    if (refusing != nullptr) ::LocalFree(refusing);
  }
  ~RefusingKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
  RefusingKey(const RefusingKey&) = delete;
  RefusingKey& operator=(const RefusingKey&) = delete;
  bool made() const { return made_; }

 private:
  std::wstring key_;
  bool made_ = false;
};
#endif

TEST_F(FolderMenuContract, AWriteTheRegistryRefusesNamesTheVerbKeyOfItsBaseInTheSystemsWords) {
#ifndef _WIN32
  GTEST_SKIP() << "the Linux body's menu is files (FolderMenuFiles)";
#else
  const auto place = folder_menu_place();
  ASSERT_TRUE(place.has_value());
  FolderMenu menu = kOneEntryMenu;
  menu.title = "KorvelContract" + std::to_string(std::random_device()());
  // The second base's verb key refuses its values; the first base is written whole before it.
  const std::string refusing = folder_menu_verb_key("Directory\\Background\\shell", menu.title);
  RefusingKey key(refusing);
  ASSERT_TRUE(key.made());
  const auto installed = install_folder_menu(*place, menu);
  if (installed.ok()) {
    EXPECT_TRUE(remove_folder_menu(*place, menu).ok());
    GTEST_SKIP() << "the registry took a value its key's list refuses: Wine 8 checks no "
                    "registry key's access list";
  }
  const std::string said = installed.error().full_text();
  EXPECT_EQ(said.rfind("could not write HKCU\\" + refusing + ": ", 0), 0u) << said;
  EXPECT_NE(said.find("(os error 5)"), std::string::npos) << said;
  EXPECT_FALSE(folder_menu_installed(*place, menu))
      << "its first entry under that base is not there";
  EXPECT_TRUE(remove_folder_menu(*place, menu).ok());
#endif
}

// ---- the node daemon's service ----

TEST(ServiceContract, ATextWithAControlCharacterIsRefusedInWords) {
  for (const std::string_view plain : {"", "Korvel node", "Kørvel — ノード", "a\x80z"}) {
    EXPECT_TRUE(refuse_control_characters(plain, "the description").ok()) << plain;
  }
  struct Refused {
    std::string_view text;
    const char* code;
  };
  for (const Refused& refused :
       {Refused{"one\nExecStart=/bin/sh", "0x0a"}, Refused{"tab\there", "0x09"},
        Refused{std::string_view("nul\0", 4), "0x00"}, Refused{"del\x7f", "0x7f"},
        Refused{"cr\r", "0x0d"}}) {
    const auto checked = refuse_control_characters(refused.text, "the description");
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().full_text(),
              std::string("the description holds a control character (") + refused.code +
                  "); refusing to write it");
  }
}

TEST(ServiceContract, AStateIsNamedInJsonAndInMessages) {
  struct Named {
    ServiceState state;
    const char* json;
    const char* debug;
  };
  for (const Named& named :
       {Named{ServiceState::missing(), "missing", "Missing"},
        Named{ServiceState::stopped(), "stopped", "Stopped"},
        Named{ServiceState::running(), "running", "Running"},
        Named{ServiceState::other_state("activating"), "activating", "Other(\"activating\")"}}) {
    EXPECT_EQ(state_json_text(named.state), named.json);
    EXPECT_EQ(state_debug_text(named.state), named.debug);
  }
}

TEST_F(ServiceDefinitionContract, AServiceThatIsNotThereIsMissingUnregisteredAndNothingToRemove) {
  set("KORVEL_SYSTEM_ROOT", folder_.string());
  const fs::path under = system_path("/etc/korvel/node.toml");
  const auto inside = under.lexically_relative(folder_);
  ASSERT_FALSE(inside.empty()) << under;
  EXPECT_NE(*inside.begin(), fs::path("..")) << "the machine's paths lie under the test's root";
  EXPECT_EQ(inside.filename(), "node.toml");

  const std::string name = "korvel-contract-" + std::to_string(std::random_device()());
  for (const bool user : {false, true}) {
    SCOPED_TRACE(user ? "the user's" : "the machine's");
    EXPECT_NE(service_definition_place(name, user).text().find(name), std::string::npos)
        << "its place names it";
    EXPECT_FALSE(service_is_registered(name, user));
    const auto removed = remove_service_definition(name, user);
    EXPECT_TRUE(removed.ok()) << removed.error().full_text();
  }
  const auto checked = check_service_definition(name);
  EXPECT_TRUE(checked.ok()) << checked.error().full_text();
  const auto backend = make_service_backend();
  ASSERT_NE(backend, nullptr);
  EXPECT_FALSE(backend->kind().empty());
  const ServiceInfo info = backend->query(name);
  EXPECT_EQ(info.state, ServiceState::missing()) << state_debug_text(info.state);
  EXPECT_FALSE(backend->take_started(name).has_value()) << "it started nothing";
}

}  // namespace
}  // namespace korvel::platform
