// The installer's error report written into the file its caller handed it: only an empty regular
// file of the caller's own, in a folder nobody else may change, is ever written, so an installer
// run with more rights than its caller writes nowhere the caller merely points.

#include "client/install/error_file.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/kernel_mounts.h"
#include "tests/support/root_needs.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/words_of_child.h"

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
  // A run nobody raised to root, unless a case says otherwise.
  korvel::testing::ScopedVariable pkexec_{"PKEXEC_UID", nullptr};
  korvel::testing::ScopedVariable sudo_{"SUDO_UID", nullptr};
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

// The kernel's own file systems take text as settings: a report written there would change the
// machine (a kernel setting, this process's name), whatever the file's owner, mode and size.
// Each is refused by what holds it, before its name is looked at, and keeps what it held; a file
// of a file system that stores files (this fixture's, and one of memory's) takes the report.
TEST_F(ErrorFile, AFileOfTheKernelsOwnFileSystemsIsRefusedUnwritten) {
  // This process's name: its own, empty by its size, in a folder of its own: taken by every other
  // rule, so that only what holds it refuses it.
  const fs::path own_name = fs::path("/proc") / std::to_string(::getpid()) / "comm";
  const std::string name_before = text_of(own_name);
  struct Case {
    const char* type;
    fs::path given;
  };
  std::vector<Case> cases{{"proc", own_name}};
  for (const char* type :
       {"sysfs", "cgroup", "cgroup2", "debugfs", "tracefs", "securityfs", "configfs", "bpf"}) {
    if (auto point = korvel::testing::mount_of_type(type)) {
      cases.push_back({type, *point / "installer-error"});
    }
  }
  ASSERT_GE(cases.size(), 2u) << "sysfs is mounted where the programs run";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.string());
    auto written = write_error_file(c.given, "Error: it failed\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "writing the error report to " + c.given.string());
    EXPECT_EQ(written.error().full_text(),
              "writing the error report to " + c.given.string() + ": the folder " +
                  c.given.parent_path().string() + " is on " + c.type +
                  ", a file system of the kernel's own whose files are its settings and views, "
                  "not on one that stores files; nothing was written");
  }
  EXPECT_EQ(text_of(own_name), name_before);

  ASSERT_TRUE(write_error_file(file_, "Error: it failed\n"));
  EXPECT_EQ(text_of(file_), "Error: it failed\n");
  const auto memory = korvel::testing::mount_of_type("tmpfs");
  if (!memory || ::access(memory->c_str(), W_OK) != 0) return;
  const fs::path in_memory = *memory / ("korvel-error-file-" + std::to_string(::getpid()));
  fs::remove_all(in_memory);
  fs::create_directory(in_memory);
  fs::permissions(in_memory, fs::perms::owner_all);
  std::ofstream(in_memory / "installer-error").close();
  fs::permissions(in_memory / "installer-error", fs::perms::owner_read | fs::perms::owner_write);
  const auto written = write_error_file(in_memory / "installer-error", "Error: it failed\n");
  const std::string kept = text_of(in_memory / "installer-error");
  fs::remove_all(in_memory);
  ASSERT_TRUE(written) << written.error().full_text();
  EXPECT_EQ(kept, "Error: it failed\n");
}

// A kernel's file mounted over the handed file, in a folder that stores files, is asked of by
// what holds the file itself: refused unwritten. In a mount namespace of a child's own, over this
// child's own name, which every other rule passes.
TEST_F(ErrorFile, AKernelsFileMountedOverTheHandedFileIsRefusedUnwritten) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::mount);
  const auto child = korvel::testing::words_of_child([&](bool& failed) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/proc/self/comm", file_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      failed = true;
      return std::string("could not mount over the file");
    }
    const std::string before = text_of(file_);
    auto written = write_error_file(file_, "Error: it failed\n");
    failed = written.ok() || text_of(file_) != before;
    return written ? std::string("written") : written.error().full_text();
  });
  EXPECT_EQ(child.end.status, std::optional(0)) << korvel::testing::describe(child.end);
  EXPECT_EQ(child.said, "writing the error report to " + file_.string() + ": the file " +
                            file_.string() +
                            " is on proc, a file system of the kernel's own whose files are its "
                            "settings and views, not on one that stores files; nothing was "
                            "written");
}

// An installer raised to root for an account (pkexec, sudo) writes only into that account's own
// file in a folder of its own: root's file, which every other rule would pass, is refused as the
// file of any account but that one is.
TEST_F(ErrorFile, ARunRaisedForAnAccountWritesOnlyThatAccountsOwnFile) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  constexpr uid_t kRaiser = 65534;
  struct Case {
    const char* name;
    const char* variable;
    uid_t folder_owner;
    uid_t file_owner;
    const char* words;  // none: written
  };
  const Case cases[] = {
      {"the raiser's file in its folder, by pkexec", "PKEXEC_UID", kRaiser, kRaiser, nullptr},
      {"the raiser's file in its folder, by sudo", "SUDO_UID", kRaiser, kRaiser, nullptr},
      {"root's file in the raiser's folder", "SUDO_UID", kRaiser, 0,
       "the file {file} belongs to uid 0, not to uid 65534, the account that ran this program as "
       "root, and only that account's own file in a folder of its own is taken; nothing was "
       "written"},
      {"the raiser's file in root's folder", "PKEXEC_UID", 0, kRaiser,
       "the folder {folder} belongs to uid 0, not to uid 65534, the account that ran this program "
       "as root, and only that account's own file in a folder of its own is taken; nothing was "
       "written"},
      {"a third account's file in the raiser's folder", "SUDO_UID", kRaiser, kRaiser - 1,
       "the file {file} belongs to uid 65533, not to uid 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(::chown(dir_.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chown(file_.c_str(), c.file_owner, c.file_owner), 0);
    const korvel::testing::ScopedVariable raised(c.variable, std::to_string(kRaiser).c_str());
    auto written = write_error_file(file_, "Error: it failed\n");
    if (c.words == nullptr) {
      ASSERT_TRUE(written) << written.error().full_text();
      EXPECT_EQ(text_of(file_), "Error: it failed\n");
      continue;
    }
    ASSERT_FALSE(written);
    std::string words = c.words;
    for (const auto& [mark, path] : {std::pair{"{file}", file_}, std::pair{"{folder}", dir_}}) {
      if (auto at = words.find(mark); at != std::string::npos) {
        words.replace(at, std::string_view(mark).size(), path.string());
      }
    }
    EXPECT_NE(written.error().full_text().find(words), std::string::npos)
        << written.error().full_text();
    EXPECT_EQ(text_of(file_), "");
  }
}

}  // namespace
}  // namespace korvel::install
