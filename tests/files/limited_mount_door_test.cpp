// The file door on a file system that refuses what a local disk takes, run by
// tests/app/limited_file_systems_test.py in the tests' FUSE file system (support/fault_fuse.cpp)
// for each of its modes: the folder it serves is named by KORVEL_LIMITED_MOUNT and its modes by
// KORVEL_LIMITED_MODES. Run with neither, each case is skipped in words.
//
// A move that keeps a held name keeps it, and moves onto a free one, with or without renameat2's
// flags and hard links; a swap is made, or refused with both entries kept; an owner-only file or
// folder is refused in words where the file system shows it to others, or where its kernel checks
// no account's access (allow_other without default_permissions), with nothing left; a folder of
// the programs' own there is one another account may change; and a failing fsync or rename is the
// system's words.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/durable_copy.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/named_output.h"
#include "core/files/owner_only_file.h"
#include "core/files/set_aside.h"
#include "release/http/self_replace.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;

Name name(const char* text) {
  return *Name::of(text);
}

bool has_mode(std::string_view mode) {
  const char* modes = std::getenv("KORVEL_LIMITED_MODES");
  return modes != nullptr && std::string_view(modes).find(mode) != std::string_view::npos;
}

// A file this account writes and only it may read.
FileUse owner_only_use() {
  FileUse use = uses::kServicePid;
  use.opening = FileOpening::create_new;
  use.access = FileAccess::owner_only;
  return use;
}

// A mount where the kernel checks no account's access: every entry is anyone's to read and change.
bool unchecked() {
  return has_mode("allow-other");
}
constexpr std::string_view kUnchecked =
    "it is on a FUSE mount with allow_other and without default_permissions, where the kernel "
    "checks no account's access";

class OnALimitedMount : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* mount = std::getenv("KORVEL_LIMITED_MOUNT");
    if (mount == nullptr) {
      GTEST_SKIP() << "runs in the tests' FUSE file system alone (limited_file_systems_test.py)";
    }
    std::random_device random;
    place_ = fs::path(mount) / ("case-" + std::to_string(random()));
    fs::create_directory(place_);
    auto opened = Folder::open(place_, uses::kUserNamedFolder);
    ASSERT_TRUE(opened) << opened.error().full_text();
    folder_.emplace(std::move(*opened));
  }

  const Folder& folder() const { return *folder_; }

  void write(const char* entry, std::string_view bytes) const {
    FileUse readable = uses::kServicePid;
    readable.access = FileAccess::owner_writes_others_read;
    auto done = folder().replace(name(entry), bytes, readable);
    ASSERT_TRUE(done) << done.error().full_text();
  }
  std::string read(const char* entry) const {
    auto file = folder().open_file(name(entry), uses::kDailyLogRead);
    if (!file) return "refused: " + file.error().full_text();
    auto whole = file->read_window(0, 4096);
    return whole ? *whole : "unread: " + whole.error().full_text();
  }
  std::vector<std::string> names() const {
    auto listed = folder().list();
    if (!listed) return {"unlisted: " + listed.error().full_text()};
    std::sort(listed->begin(), listed->end());
    return *listed;
  }

  fs::path place_;
  std::optional<Folder> folder_;
};

// Onto a free name the entry moves; onto a held one nothing moves and the cause is the held
// name's (EEXIST), on every way the door has: renameat2's flag, a second name then the old one's
// removal, a claim of the name then a rename onto it.
TEST_F(OnALimitedMount, AMoveKeepsAHeldNameAndTakesAFreeOne) {
  if (has_mode("eio-")) GTEST_SKIP() << "no move passes on this mount";
  write("a", "from a");
  write("b", "from b");
  auto refused = folder().rename(name("a"), name("b"), OnNameHeld::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().system, std::error_code(EEXIST, std::system_category()))
      << refused.error().full_text();
  EXPECT_FALSE(refused.error().renamed);
  EXPECT_EQ(read("a"), "from a");
  EXPECT_EQ(read("b"), "from b");
  auto moved = folder().rename(name("a"), name("c"), OnNameHeld::refuse);
  ASSERT_TRUE(moved) << moved.error().full_text();
  EXPECT_EQ(read("c"), "from a");
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));

  // A folder moves too, and keeps a held name.
  ASSERT_TRUE(folder().create_subfolder(name("inner"), uses::kPrivateTempFolder) ||
              has_mode("one-mode") || unchecked());
  if (!has_mode("one-mode") && !unchecked()) {
    EXPECT_FALSE(folder().rename(name("inner"), name("b"), OnNameHeld::refuse));
    auto folder_moved = folder().rename(name("inner"), name("moved"), OnNameHeld::refuse);
    ASSERT_TRUE(folder_moved) << folder_moved.error().full_text();
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "c", "moved"}));
  }

  // The path form of the same move (the durable copies', the set-aside's).
  EXPECT_EQ(move_if_name_free(place_ / "c", place_ / "b"),
            std::error_code(EEXIST, std::system_category()));
  EXPECT_FALSE(move_if_name_free(place_ / "c", place_ / "d"));
  EXPECT_EQ(read("d"), "from a");
  auto aside = set_aside_unreadable(folder(), name("d"));
  ASSERT_TRUE(aside) << aside.error().full_text();
  EXPECT_FALSE(fs::exists(place_ / "d"));
  EXPECT_TRUE(fs::is_regular_file(*aside));
}

// Two entries swap; where the file system takes no flag and makes no second name, the swap is
// refused with both kept and nothing beside them.
TEST_F(OnALimitedMount, ASwapIsMadeOrRefusedWithBothKept) {
  if (has_mode("eio-")) GTEST_SKIP() << "no move passes on this mount";
  write("one", "first");
  write("other", "second");
  auto swapped = folder().exchange(name("one"), name("other"));
  if (has_mode("no-links") && has_mode("no-rename-flags")) {
    ASSERT_FALSE(swapped);
    EXPECT_EQ(read("one"), "first");
    EXPECT_EQ(read("other"), "second");
  } else {
    ASSERT_TRUE(swapped) << swapped.error().full_text();
    EXPECT_EQ(read("one"), "second");
    EXPECT_EQ(read("other"), "first");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"one", "other"}));
}

// An owner-only file or folder is refused where the file system shows it to others, in words
// that name the file system and the fix, and nothing of it is left; elsewhere it is made 0600.
TEST_F(OnALimitedMount, AnOwnerOnlyEntryIsRefusedWhereItsModeIsNotKept) {
  if (has_mode("eio-")) GTEST_SKIP() << "no save passes on this mount";
  const bool kept = !has_mode("one-mode") && !unchecked();
  const std::string not_kept =
      unchecked() ? "checks no account's access: it is a FUSE mount with allow_other and without "
                    "default_permissions"
                  : "does not keep the owner-only mode";
  auto made = folder().open_file(name("secret"), owner_only_use());
  auto replaced =
      replace_file_with_access(place_ / "key", "k", FileAccess::owner_only, TempOnFailure::remove);
  auto private_folder = folder().subfolder(name("private"), uses::kPrivateTempFolder);
  if (kept) {
    ASSERT_TRUE(made) << made.error().full_text();
    ASSERT_TRUE(replaced) << replaced.error().to_error().full_text();
    ASSERT_TRUE(private_folder) << private_folder.error().full_text();
    EXPECT_EQ(fs::status(place_ / "key").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    return;
  }
  ASSERT_FALSE(made);
  const std::string file_words = made.error().full_text();
  EXPECT_EQ(file_words.rfind((place_ / "secret").string() + ": ", 0), 0u) << file_words;
  for (const std::string& words :
       {file_words, replaced ? std::string("saved") : replaced.error().to_error().full_text(),
        private_folder ? std::string("made") : private_folder.error().full_text()}) {
    EXPECT_NE(words.find(not_kept), std::string::npos) << words;
    EXPECT_NE(words.find("(fuse)"), std::string::npos) << words;
    EXPECT_NE(words.find(unchecked() ? "-o default_permissions" : "umask=077"), std::string::npos)
        << words;
  }
  EXPECT_TRUE(names().empty()) << names().front();
}

// What holds no secret (a log's folder, the torn-out windows, an update's download) is made
// owner-only where the mode is kept and with the mode the file system shows where it is not: it is
// never refused for it.
TEST_F(OnALimitedMount, AnOwnerOnlyEntryOfNoSecretIsMadeWhereItsModeIsNotKept) {
  if (has_mode("eio-")) GTEST_SKIP() << "no save passes on this mount";
  auto log_folder = folder().subfolder(name("log"), uses::kLogFolder);
  if (unchecked()) {
    // A folder of the programs' own there is one another account may change, secret or none.
    ASSERT_FALSE(log_folder);
    EXPECT_EQ(log_folder.error().full_text(),
              (place_ / "log").string() + " is writable by group or others (" +
                  std::string(kUnchecked) +
                  "), so another user could have changed what it holds; nothing in it is used: "
                  "mount it with `-o default_permissions`, or choose a folder on another file "
                  "system");
  } else {
    ASSERT_TRUE(log_folder) << log_folder.error().full_text();
  }
  auto replaced = replace_file_with_access(place_ / "windows", "w", FileAccess::owner_only,
                                           TempOnFailure::remove, {}, Secret::none);
  ASSERT_TRUE(replaced) << replaced.error().to_error().full_text();
  EXPECT_EQ(read("windows"), "w");
  auto staged = folder().open_file(name("update.part"), uses::kReceivedPart);
  ASSERT_TRUE(staged) << staged.error().full_text();
  if (!has_mode("one-mode") && !unchecked()) {
    EXPECT_EQ(fs::status(place_ / "log").permissions(), fs::perms::owner_all);
    for (const char* file : {"windows", "update.part"}) {
      EXPECT_EQ(fs::status(place_ / file).permissions(),
                fs::perms::owner_read | fs::perms::owner_write)
          << file;
    }
  }
}

// An update's new program takes the old one's place (a rename over it where that passes), on
// every mount whose renames pass.
TEST_F(OnALimitedMount, AnUpdatedProgramTakesItsPlace) {
  if (has_mode("eio-rename")) GTEST_SKIP() << "no rename passes on this mount";
  if (has_mode("eio-fsync")) GTEST_SKIP() << "the program's folder is never synced on this mount";
  auto installed = self_replace::install_program_bytes("new program", place_ / "korvel");
  if (unchecked()) {
    // Anyone could change the program there: it is not put in place.
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().full_text().find(kUnchecked), std::string::npos)
        << installed.error().full_text();
    EXPECT_TRUE(names().empty()) << names().front();
    return;
  }
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_EQ(read("korvel"), "new program");
  auto again = self_replace::install_program_bytes("newer program", place_ / "korvel");
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(read("korvel"), "newer program");
  EXPECT_EQ(names(), (std::vector<std::string>{"korvel"}));
}

// A file others may read already is no secret: replaced where no mode is kept (a report written
// over on a vfat stick), its mode kept; a new watch token (owner-only) is refused there.
TEST_F(OnALimitedMount, AFileOthersMayReadIsReplacedWhereNoModeIsKept) {
  if (has_mode("eio-")) GTEST_SKIP() << "no save passes on this mount";
  write("report.txt", "old");
  auto replaced = write_named_output(place_ / "report.txt", "new", uses::kUserOutput);
  ASSERT_TRUE(replaced) << replaced.error().error.full_text();
  EXPECT_EQ(read("report.txt"), "new");
  auto token = folder().create_run_temporary(".token.", ".tmp", uses::kWatchTokenFile);
  EXPECT_EQ(static_cast<bool>(token), !has_mode("one-mode") && !unchecked());
  if (token) {
    ASSERT_TRUE(folder().remove(token->name));
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"report.txt"}));
}

// A failing fsync or rename fails the save in the system's words, and leaves no temporary.
TEST_F(OnALimitedMount, AFailingFsyncOrRenameIsSaidInWords) {
  if (!has_mode("eio-")) GTEST_SKIP() << "every fsync and rename passes on this mount";
  auto saved = folder().replace(name("state"), "x", uses::kServicePid);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().full_text().find("Input/output error (os error 5)"), std::string::npos)
      << saved.error().full_text();
  EXPECT_TRUE(names().empty()) << names().front();
}

}  // namespace
}  // namespace korvel::files
