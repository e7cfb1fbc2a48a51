// The installer's error report written into the file its caller handed it: only an empty regular
// file of the caller's own, in a folder nobody else may change, is ever written, so an installer
// run with more rights than its caller writes nowhere the caller merely points.

#include "client/install/error_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/root_needs.h"

namespace korvel::install {
namespace {

namespace fs = std::filesystem;

class ErrorFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvel-error-file-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    file_ = dir_ / "installer-error";
    std::ofstream(file_).close();
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir_;
  fs::path file_;
};

TEST_F(ErrorFile, TheCallersEmptyFileTakesTheReportUpToItsBound) {
  ASSERT_TRUE(write_error_file(file_, "Error: it failed\n"));
  EXPECT_EQ(text_of(file_), "Error: it failed\n");
  // A second report into the same file is refused: it is no longer the fresh one handed over.
  auto again = write_error_file(file_, "Error: again\n");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().full_text().find("it is not empty"), std::string::npos);
  EXPECT_EQ(text_of(file_), "Error: it failed\n");

  fs::remove(file_);
  std::ofstream(file_).close();
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_error_file(file_, std::string(100'000, 'x')));
  EXPECT_EQ(text_of(file_).size(), 16384u);
}

// Each way the path could lead somewhere the caller has no business pointing an elevated writer
// at: refused, and what is there keeps what it held.
TEST_F(ErrorFile, AFileItDidNotExpectIsRefusedUnwritten) {
  constexpr uid_t kOther = 65534;
  const fs::path target = dir_ / "target";
  struct Case {
    const char* name;
    std::function<fs::path()> plant;
    const char* words;
    bool another_account = false;
  };
  const std::vector<Case> cases{
      {"symbolic link to an empty file of this account's",
       [&] {
         fs::create_symlink(file_, dir_ / "link");
         return dir_ / "link";
       },
       "it is a symbolic link, which is not followed"},
      {"file that is not empty",
       [&] {
         std::ofstream(file_) << "kept";
         return file_;
       },
       "it is not empty"},
      {"file of another account",
       [&] {
         EXPECT_EQ(::chown(file_.c_str(), kOther, kOther), 0);
         return file_;
       },
       "belongs to another user (uid 65534)", true},
      {"folder of another account",
       [&] {
         EXPECT_EQ(::chown(dir_.c_str(), kOther, kOther), 0);
         return file_;
       },
       "belongs to another user (uid 65534)", true},
      {"file others may write",
       [&] {
         fs::permissions(file_, fs::perms::others_write, fs::perm_options::add);
         return file_;
       },
       "is writable by group or others"},
      {"folder others may write",
       [&] {
         fs::permissions(dir_, fs::perms::all);
         return file_;
       },
       "is writable by group or others"},
      {"name nothing holds",
       [&] {
         fs::remove(file_);
         return file_;
       },
       "it is not there"},
      {"FIFO",
       [&] {
         fs::remove(file_);
         EXPECT_EQ(::mkfifo(file_.c_str(), 0600), 0);
         return file_;
       },
       "it is not a regular file"},
  };
  korvel::testing::RowsNeedingRoot as_another(korvel::testing::RootNeed::another_account);
  for (const auto& c : cases) {
    if (c.another_account && as_another.leave_out(c.name)) continue;
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path given = c.plant();
    const bool was_there = fs::is_regular_file(file_);
    const std::string before = was_there ? text_of(file_) : "";
    auto written = write_error_file(given, "Error: it failed\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "writing the error report to " + given.string());
    EXPECT_NE(written.error().full_text().find(c.words), std::string::npos)
        << written.error().full_text();
    EXPECT_NE(written.error().full_text().find("nothing was written"), std::string::npos);
    if (was_there) {
      EXPECT_EQ(text_of(file_), before);
    } else {
      EXPECT_FALSE(fs::is_regular_file(file_)) << "no file was made";
    }
  }
  KORVEL_TEST_SKIP_ROWS_LEFT_OUT(as_another);
}

}  // namespace
}  // namespace korvel::install
