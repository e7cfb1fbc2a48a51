// The desktop's log folder and day file as another account (uid 65534) could have left them: a
// folder it made or may write, a link in place of the folder or of the day's file. Each is
// refused once on standard error, with nothing written there; the user's own folder is taken.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/log/app_log.h"
#include "tests/support/root_needs.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kOtherAccount = 65534;

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvel-log-folder-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::permissions(root_, fs::perms::owner_all);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Opens the log in `folder` and writes a line; answers what standard error said.
  std::string open_and_log(const fs::path& folder, std::shared_ptr<AppLog>& log) {
    std::ostringstream err;
    auto* old = std::cerr.rdbuf(err.rdbuf());
    log = AppLog::open(folder, LogFilter::info());
    log->log(LogLevel::info, "korvel_app_lib::test", "a line");
    std::cerr.rdbuf(old);
    return err.str();
  }

  fs::path root_;
};

TEST_F(LogFolder, AnotherAccountsFolderOrLinkIsRefusedOnceAndNothingWritten) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const std::string day = log_file_name(std::time(nullptr));
  struct Case {
    const char* name;
    std::function<fs::path()> plant;  // the folder handed to the log
    const char* words;
  };
  const fs::path guarded = root_ / "root-only";
  const std::vector<Case> cases{
      {"a shared folder another account made open to all",
       [&] {
         fs::create_directory(root_ / "shared");
         EXPECT_EQ(::chown((root_ / "shared").c_str(), kOtherAccount, kOtherAccount), 0);
         fs::permissions(root_ / "shared", fs::perms::all);
         return root_ / "shared";
       },
       "belongs to another user (uid 65534)"},
      {"a data folder of another account's",
       [&] {
         fs::create_directory(root_ / "data");
         EXPECT_EQ(::chown((root_ / "data").c_str(), kOtherAccount, kOtherAccount), 0);
         return root_ / "data";
       },
       "belongs to another user (uid 65534)"},
      {"a folder of the user's own that others may write",
       [&] {
         fs::create_directory(root_ / "open");
         fs::permissions(root_ / "open", fs::perms::all);
         return root_ / "open";
       },
       "is writable by group or others"},
      // The user's own link in the user's own folders is followed (the door's table); one in a
      // folder others may write could be another account's.
      {"a link in place of the folder, in a folder others may write",
       [&] {
         fs::create_directory(root_ / "elsewhere");
         fs::create_directory(root_ / "open");
         fs::permissions(root_ / "open", fs::perms::all);
         fs::create_directory_symlink(root_ / "elsewhere", root_ / "open" / "linked");
         return root_ / "open" / "linked";
       },
       "is a symbolic link in a folder another account may change, which is not followed"},
      {"a link at the day's file to a root-only file",
       [&] {
         fs::create_directory(root_ / "own");
         fs::permissions(root_ / "own", fs::perms::owner_all);
         fs::create_symlink(guarded, root_ / "own" / day);
         return root_ / "own";
       },
       "is a symbolic link, which is not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(guarded) << "kept\n"; }
    fs::permissions(guarded, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path folder = c.plant();
    std::shared_ptr<AppLog> log;
    const std::string err = open_and_log(folder, log);
    EXPECT_EQ(err.rfind("korvel_app: could not open the app log in " + folder.string() + ": ", 0),
              0u)
        << err;
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "said more than once: " << err;
    EXPECT_FALSE(log->folder());
    log.reset();
    std::error_code ec;
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(fs::canonical(folder, ec) / day)))
        << "a day file was made";
    std::ifstream in(guarded);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
  }
}

// A folder the log makes is private; one of the user's own found private is taken as it is.
TEST_F(LogFolder, OwnFolderIsMadePrivateAndWritten) {
  const std::string day = log_file_name(std::time(nullptr));
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "an own private folder" : "no folder yet");
    const fs::path folder = root_ / (exists ? "own" : "new") / "korvel";
    if (exists) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    std::shared_ptr<AppLog> log;
    EXPECT_EQ(open_and_log(folder, log), "");
    ASSERT_TRUE(log->folder());
    log.reset();
    struct stat info;
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    std::ifstream in(folder / day);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("a line"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace korvel::app
