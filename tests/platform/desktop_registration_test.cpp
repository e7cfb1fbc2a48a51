// The desktop's registrations: the Windows values a Windows body writes, table by table, and the
// file manager's action files as the Linux body writes, finds and removes them.
#include "platform/desktop_registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvel::platform {

// A value as a failed comparison shows it.
void PrintTo(const RegistryValue& value, std::ostream* out) {
  *out << value.key << " [" << value.name << "] = " << value.data;
}

namespace {

namespace fs = std::filesystem;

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

class FolderMenuFiles : public ::testing::Test {
 public:
  void SetUp() override {
    char made[] = "/tmp/korvel-folder-menu-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    root_ = made;
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
};

TEST_F(FolderMenuFiles, AreWrittenFoundAndRemovedByTheirEntries) {
  FolderMenu menu = kOneEntryMenu;
  menu.program = "/opt/My $Apps/korvel_app";
  menu.entries.push_back({.key = "02project",
                          .label = "Add as Korvel project",
                          .arguments = {"--shell-open", "project"}});
  const fs::path place = root_ / "file-manager" / "actions";
  const RegistrationPlace at(place.string());
  EXPECT_FALSE(folder_menu_installed(at, menu));
  ASSERT_TRUE(install_folder_menu(at, menu));
  EXPECT_TRUE(folder_menu_installed(at, menu));
  EXPECT_EQ(read(place / "korvel-01session.desktop"),
            "[Desktop Entry]\nType=Action\nName=Open terminal here\nIcon=korvel\n"
            "Profiles=folder;\n\n[X-Action-Profile folder]\nMimeTypes=inode/directory;\n"
            "Exec=\"/opt/My \\$Apps/korvel_app\" --shell-open session %f\n");
  EXPECT_NE(read(place / "korvel-02project.desktop").find("--shell-open project %f\n"),
            std::string::npos);
  struct stat made {};
  ASSERT_EQ(::stat(place.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 022, 0u) << "a folder others may write could hold their commands";

  ASSERT_TRUE(remove_folder_menu(at, menu));
  EXPECT_FALSE(folder_menu_installed(at, menu));
  EXPECT_FALSE(fs::exists(place / "korvel-01session.desktop"));
  EXPECT_FALSE(fs::exists(place / "korvel-02project.desktop"));
  EXPECT_TRUE(remove_folder_menu(RegistrationPlace((root_ / "none").string()), menu))
      << "nothing to remove is no failure";
}

TEST_F(FolderMenuFiles, AProgramPathWithAControlCharacterWritesNothing) {
  FolderMenu menu = kOneEntryMenu;
  menu.program = "/opt/korvel\n/korvel_app";
  const fs::path place = root_ / "actions";
  const RegistrationPlace at(place.string());
  auto installed = install_folder_menu(at, menu);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().full_text(),
            "could not resolve the Korvel executable: its path holds control characters");
  EXPECT_FALSE(fs::exists(place));
}

TEST_F(FolderMenuFiles, AnEntryPutThereByALinkIsNotTheMenu) {
  const fs::path place = root_ / "actions";
  const RegistrationPlace at(place.string());
  fs::create_directories(place);
  fs::permissions(place, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(root_ / "elsewhere") << "[Desktop Entry]\n";
  fs::create_symlink(root_ / "elsewhere", place / "korvel-01session.desktop");
  EXPECT_FALSE(folder_menu_installed(at, kOneEntryMenu));
}

}  // namespace
}  // namespace korvel::platform
