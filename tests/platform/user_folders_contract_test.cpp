// What the user's folders promise on every system, met through their header alone: each folder
// answered is absolute; the variable that names a folder overrides the system's place when it
// names an absolute folder, and is passed over when it is relative; the runtime folder is
// refused when another account may enter it, and a folder another account may write is refused
// where a door can make one; the Downloads folder, when there is one, is absolute; the desktop
// session's key fits a file's name. The same cases run on Linux and, in the Windows build, under
// Wine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/files/file_use.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "platform/environment_variables.h"
#include "platform/temporary_folder.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

bool known_folders() {
  return project_folder_layout() == ProjectFolderLayout::known_folders;
}

// A folder of the test's own, only this account's, removed at its end; the variables a case
// sets are given back as they were (empty, which names nothing, where they were unset).
class UserFoldersContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = temporary_folder() / ("korvel-user-folders-" + std::to_string(random()));
    ASSERT_TRUE(files::make_store_folders(folder_, files::FileAccess::owner_only));
  }
  void TearDown() override {
    for (auto it = before_.rbegin(); it != before_.rend(); ++it) {
      (void)set_environment_variable(it->first, it->second.value_or(""));
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void set(const std::string& name, const std::string& value) {
    before_.emplace_back(name, environment_value(name));
    ASSERT_TRUE(set_environment_variable(name, value));
  }
  // A folder of the test's own below its folder, made with `access` whatever the umask.
  fs::path made(const std::string& name, files::FileAccess access) {
    const fs::path path = folder_ / name;
    EXPECT_TRUE(files::make_store_folders(path, access));
    return path;
  }
  fs::path folder_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> before_;
};

// Which variable names each folder on each system, and what lies below the folder it names.
struct Override {
  UserFolder which;
  const char* xdg;
  const char* windows;
  const char* below_on_windows;
};
constexpr Override kOverrides[] = {
    {UserFolder::home, "HOME", "USERPROFILE", nullptr},
    {UserFolder::config, "XDG_CONFIG_HOME", "APPDATA", nullptr},
    {UserFolder::data, "XDG_DATA_HOME", "APPDATA", nullptr},
    {UserFolder::local_data, "XDG_DATA_HOME", "LOCALAPPDATA", nullptr},
    {UserFolder::state, "XDG_STATE_HOME", "LOCALAPPDATA", nullptr},
    {UserFolder::cache, "XDG_CACHE_HOME", "LOCALAPPDATA", nullptr},
    {UserFolder::bin, "XDG_BIN_HOME", "LOCALAPPDATA", "Programs"},
    {UserFolder::runtime, "XDG_RUNTIME_DIR", "LOCALAPPDATA", nullptr},
};

TEST_F(UserFoldersContract, AnAbsoluteFolderTheVariableNamesOverridesTheSystemsPlace) {
  for (const Override& row : kOverrides) {
    SCOPED_TRACE(std::string(user_folder_words(row.which)));
    set(known_folders() ? row.windows : row.xdg, files::path_utf8(folder_));
    fs::path expected = folder_;
    if (known_folders() && row.below_on_windows) expected /= row.below_on_windows;
    const auto answered = user_folder(row.which);
    ASSERT_TRUE(answered.ok()) << answered.error().full_text();
    EXPECT_EQ(*answered, expected);
    EXPECT_EQ(user_folder_as_named(row.which).value(), expected);
  }
  EXPECT_EQ(home_folder(), files::path_utf8(folder_));
  EXPECT_EQ(runtime_folder().value(), folder_);
  EXPECT_EQ(runtime_folder_as_named().value(), folder_);
}

TEST_F(UserFoldersContract, ARelativeNameIsPassedOverAndEveryFolderAnsweredIsAbsolute) {
  for (const Override& row : kOverrides) {
    if (row.which == UserFolder::home) continue;  // HOME is taken as it is set
    SCOPED_TRACE(std::string(user_folder_words(row.which)));
    set(known_folders() ? row.windows : row.xdg, "relative");
    const auto named = user_folder_as_named(row.which);
    if (row.which == UserFolder::runtime && !known_folders()) {
      // No other place stands in for the runtime folder: unknown, in the system's words.
      ASSERT_FALSE(named.ok());
      EXPECT_NE(named.error().full_text().find("XDG_RUNTIME_DIR"), std::string::npos);
      continue;
    }
    if (!named.ok()) continue;  // the system's place is not known here either
    EXPECT_TRUE(named->is_absolute()) << files::path_utf8(*named);
    EXPECT_NE(named->filename(), "relative");
  }
  if (const auto home = home_folder()) {
    EXPECT_TRUE(fs::path(*home).is_absolute()) << *home;
  }
  if (const auto account = account_runtime_folder()) {
    EXPECT_TRUE(account->is_absolute()) << files::path_utf8(*account);
  }
}

TEST_F(UserFoldersContract, ARuntimeFolderOthersMayEnterIsRefusedAndAnOwnOneAnsweredAsTheAccounts) {
  // Others may read and enter it, and write nothing: the configuration folder may be that.
  const fs::path open = made("open", files::FileAccess::owner_writes_others_run);
  const char* runtime = known_folders() ? "LOCALAPPDATA" : "XDG_RUNTIME_DIR";
  set(runtime, files::path_utf8(open));
  const auto refused = runtime_folder();
  ASSERT_FALSE(refused.ok()) << files::path_utf8(*refused);
  EXPECT_NE(refused.error().full_text().find("was not used: another account may enter it"),
            std::string::npos)
      << refused.error().full_text();
  EXPECT_EQ(runtime_folder_as_named().value(), open) << "unchecked, as named";
  set(known_folders() ? "APPDATA" : "XDG_CONFIG_HOME", files::path_utf8(open));
  EXPECT_EQ(user_folder(UserFolder::config).value(), open);

  const fs::path own = made("own", files::FileAccess::owner_only);
  set(runtime, files::path_utf8(own));
  EXPECT_EQ(runtime_folder().value(), own);
  if (known_folders()) {
    // Named by the account alone: the account's own runtime folder already.
    EXPECT_EQ(account_runtime_folder(), own);
  }
}

TEST_F(UserFoldersContract, AFolderAnotherAccountMayWriteIsRefused) {
  if (known_folders()) {
    GTEST_SKIP() << "no door of the programs makes a folder whose access list lets others write";
  }
  const fs::path loose = made("loose", files::FileAccess::owner_only);
  fs::permissions(loose, fs::perms::all, fs::perm_options::replace);
  set("XDG_CONFIG_HOME", files::path_utf8(loose));
  const auto refused = user_folder(UserFolder::config);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "the configuration folder " + files::path_utf8(loose) +
                                             " was not used: another account may write it "
                                             "(mode 0777)");
  EXPECT_FALSE(check_user_folder(loose, "the Downloads folder").ok());
}

TEST_F(UserFoldersContract, TheDownloadsFolderIsAbsoluteWhereThereIsOne) {
  if (!known_folders()) {
    // The user's own user-dirs file, in a configuration folder of the test's.
    set("HOME", files::path_utf8(folder_));
    set("XDG_CONFIG_HOME", files::path_utf8(folder_));
    std::ofstream(folder_ / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    const auto named = downloads_folder();
    ASSERT_TRUE(named.ok()) << named.error().full_text();
    EXPECT_EQ(*named, folder_ / "Fetched");
  }
  const auto downloads = downloads_folder();
  ASSERT_TRUE(downloads.ok()) << downloads.error().full_text();
  if (*downloads) {
    EXPECT_TRUE((*downloads)->is_absolute()) << files::path_utf8(**downloads);
  }
}

TEST(DesktopSessionKeyContract, TheKeyFitsAFilesNameAndIsTheSameForEveryAsk) {
  const auto key = desktop_session_key();
  // A Windows process always runs in a session; elsewhere only a desktop names one.
  if (known_folders()) {
    ASSERT_TRUE(key.has_value());
  }
  if (!key) GTEST_SKIP() << "no desktop session here";
  EXPECT_FALSE(key->empty());
  EXPECT_LE(key->size(), 48u);
  EXPECT_EQ(desktop_session_key_from(*key), *key) << "nothing in it a file's name cannot hold";
  EXPECT_EQ(desktop_session_key(), key);
}

}  // namespace
}  // namespace korvel::platform
