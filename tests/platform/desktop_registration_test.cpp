// The desktop's registrations: the file manager's action files as the Linux body writes, finds and
// removes them. The Windows values a Windows body writes are
// desktop_facilities_contract_test.cpp's.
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

namespace {

namespace fs = std::filesystem;

// The entry's file name is made of name, a dash and key, here korvel-01session.desktop. The cases
// that install it first put a program path of their own in a copy.
const FolderMenu kOneEntryMenu{.name = "korvel",
                               .title = "Korvel",
                               .program = "C:\\Program Files\\Korvel\\korvel_app.exe",
                               .entries = {{.key = "01session",
                                            .label = "Open terminal here",
                                            .arguments = {"--shell-open", "session"}}}};

class FolderMenuFiles : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X's, so this has to be a writable array and
    // not a pointer to a literal.
    char made[] = "/tmp/korvel-folder-menu-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    root_ = made;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file that cannot be opened reads as empty text, so a missing one fails the caller's
  // comparison and raises no error here.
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
  // The blank needs the path quoted and the dollar sign needs a backslash inside the quotes: the
  // Exec line below holds "/opt/My \$Apps/korvel_app".
  menu.program = "/opt/My $Apps/korvel_app";
  menu.entries.push_back({.key = "02project",
                          .label = "Add as Korvel project",
                          .arguments = {"--shell-open", "project"}});
  // Neither of these two folders is there yet, so the install has to make both.
  const fs::path place = root_ / "file-manager" / "actions";
  const RegistrationPlace at(place.string());
  EXPECT_FALSE(folder_menu_installed(at, menu));
  ASSERT_TRUE(install_folder_menu(at, menu));
  EXPECT_TRUE(folder_menu_installed(at, menu));
  // The file is compared whole, so a line added, lost or moved fails here. %f stays outside the
  // quotes, as the field the file manager fills with the chosen folder.
  EXPECT_EQ(read(place / "korvel-01session.desktop"),
            "[Desktop Entry]\nType=Action\nName=Open terminal here\nIcon=korvel\n"
            "Profiles=folder;\n\n[X-Action-Profile folder]\nMimeTypes=inode/directory;\n"
            "Exec=\"/opt/My \\$Apps/korvel_app\" --shell-open session %f\n");
  EXPECT_NE(read(place / "korvel-02project.desktop").find("--shell-open project %f\n"),
            std::string::npos);
  // 022 is octal for the write bits of group and others: a mode of 0755 leaves 0, while 0775
  // leaves 020 and fails.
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
  // Written out as it stands, the newline would end the Exec line in the middle of the path and
  // start another line of the file.
  menu.program = "/opt/korvel\n/korvel_app";
  const fs::path place = root_ / "actions";
  const RegistrationPlace at(place.string());
  auto installed = install_folder_menu(at, menu);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().full_text(),
            "could not resolve the Korvel executable: its path holds control characters");
  // The refusal has to come before the first change on disk: not even the folder is made.
  EXPECT_FALSE(fs::exists(place));
}

TEST_F(FolderMenuFiles, AnEntryPutThereByALinkIsNotTheMenu) {
  const fs::path place = root_ / "actions";
  const RegistrationPlace at(place.string());
  fs::create_directories(place);
  // Only the owner may enter, whatever the umask, so the answer below cannot come from a folder
  // open to others.
  fs::permissions(place, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(root_ / "elsewhere") << "[Desktop Entry]\n";
  // The link bears the very name of the menu's entry and leads to a regular file that exists, so a
  // check for existence that followed links would find it.
  fs::create_symlink(root_ / "elsewhere", place / "korvel-01session.desktop");
  EXPECT_FALSE(folder_menu_installed(at, kOneEntryMenu));
}

}  // namespace
}  // namespace korvel::platform
