// The file door on a file system that refuses what a local disk takes, run by
// tests/app/limited_file_systems_test.py in the tests' FUSE file system (support/fault_fuse.cpp)
// for each of its modes: the folder it serves is named by KORVEL_LIMITED_MOUNT and its modes by
// KORVEL_LIMITED_MODES. Run with neither, each case is skipped in words.
//
// A move that keeps a held name keeps it, and moves onto a free one, with or without renameat2's
// flags and hard links; a swap is made, or refused with both entries kept; an owner-only file or
// folder is refused in words where the file system shows it to others, sets no mode at all, or
// where its kernel checks no account's access (allow_other without default_permissions), with
// nothing left, and what holds no secret is saved there (a folder of the programs' own on a mount
// that checks no access is one another account may change); what is made on a disk mounted for
// another account, or under a name the file system refuses, is refused in words of its own with
// nothing left; and a failing fsync or rename is the system's words.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/durable_copy.h"
#include "core/files/file_system_refusal.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/move_claim.h"
#include "core/files/named_output.h"
#include "core/files/output_file.h"
#include "core/files/owner_only_file.h"
#include "core/files/run_identity.h"
#include "core/files/set_aside.h"
#include "core/received_file.h"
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

// Whether what this account makes here is its own (owner=UID shows everything as UID's).
bool makes_its_own() {
  return !has_mode("owner=");
}

// Whether every entry shows the one mode 0700 whatever it is given (exFAT or NTFS mounted with
// umask=077 for this account): others are kept out, as an owner-only mode keeps them.
bool shows_owner_only() {
  return has_mode("one-mode=0700") && !has_mode("chmod=");
}

// A mount where the kernel checks no account's access: every entry is anyone's to read and change.
bool unchecked() {
  return has_mode("allow-other");
}

// Whether an owner-only mode given here is kept: shown as given (or as 0700), by this account's
// file, on a mount whose kernel checks who may reach it.
bool modes_kept() {
  return (!has_mode("one-mode") || shows_owner_only()) && !has_mode("chmod=") && makes_its_own() &&
         !unchecked();
}

// Whether every entry shows a mode that lets others write (exFAT or NTFS mounted without a umask
// show 0777): a folder there is refused as one another account may change, whatever it holds.
bool others_may_write() {
  return has_mode("one-mode=0777");
}

// The mode a file given 0600 shows where modes are kept.
fs::perms owner_only_file_mode() {
  return shows_owner_only() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
}

// The system's words of the error chmod is refused with here.
std::string chmod_refusal_words() {
  if (has_mode("chmod=ENOSYS")) return "Function not implemented (os error 38)";
  if (has_mode("chmod=EPERM")) return "Operation not permitted (os error 1)";
  return "Operation not supported (os error 95)";
}

// What a refusal of an owner-only entry says here: the file system's kind and the fix, never
// another user's file or `chown`.
std::vector<std::string> owner_only_refusal_words() {
  if (unchecked()) {
    return {
        "(fuse) checks no account's access: it is a FUSE mount with allow_other and without "
        "default_permissions",
        "-o default_permissions"};
  }
  if (!makes_its_own()) {
    return {
        "(fuse) shows what is made there as another account's (uid 65534), as a disk mounted "
        "for that account does",
        "Mount it for this account (uid "};
  }
  if (has_mode("chmod=")) {
    return {"(fuse) sets no mode: giving it the owner-only mode 0",
            "was refused (" + chmod_refusal_words() + "), so it cannot be kept from other accounts",
            "fmask=0177 and dmask=0077"};
  }
  return {"(fuse) does not keep the owner-only mode", "umask=077"};
}

bool holds(const std::string& words, std::string_view part) {
  return words.find(part) != std::string::npos;
}

// A file this account writes and only it may read.
FileUse owner_only_use() {
  FileUse use = uses::kServicePid;
  use.opening = FileOpening::create_new;
  use.access = FileAccess::owner_only;
  return use;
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
    const bool read_only_case =
        std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name()) ==
        "OnAReadOnlyMountEachMakeIsRefusedOfTheUsersPath";
    if (has_mode("read-only") != read_only_case) {
      GTEST_SKIP() << (read_only_case ? "this mount is not read-only"
                                      : "nothing can be made on a read-only mount");
    }
    std::random_device random;
    place_ = fs::path(mount);
    if (!read_only_case) {
      place_ /= "case-" + std::to_string(random());
      fs::create_directory(place_);
    }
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
  if (!makes_its_own()) GTEST_SKIP() << "nothing this account makes here is its own";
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
  ASSERT_TRUE(folder().create_subfolder(name("inner"), uses::kPrivateTempFolder) || !modes_kept());
  if (modes_kept()) {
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

// What a move killed between its claim of the name and its rename leaves there is the mark of its
// run: a mark of a run that has ended is that run's leftover, removed by whoever judges the name
// next (the move itself, the free-name choice, the set-aside), and the name is taken; anything
// else at the name (a mark of a run still going, a file that is a mark and more, an empty file)
// is kept, and the move refused.
TEST_F(OnALimitedMount, AClaimAKilledMoveLeftIsTakenForItsOnlyOnceItsRunHasEnded) {
  if (has_mode("eio-")) GTEST_SKIP() << "no move passes on this mount";
  if (!makes_its_own()) GTEST_SKIP() << "nothing this account makes here is its own";
  const RunIdentity me = this_run();
  ASSERT_TRUE(me.start) << "this run's start is not told";
  // The process at this run's number, said to have started at another time: a run that ended.
  const RunIdentity ended{me.pid, *me.start + 1};
  const struct {
    const char* what;
    std::string held;
    bool leftover;
  } kCases[] = {
      {"a mark of an ended run", move_claim_mark(ended, ".a.part"), true},
      {"a mark of this run, still going", move_claim_mark(me, ".a.part"), false},
      {"a mark and a line more", move_claim_mark(ended, ".a.part") + "x\n", false},
      {"a mark without its last newline",
       move_claim_mark(ended, ".a.part").substr(0, move_claim_mark(ended, ".a.part").size() - 1),
       false},
      {"a file of the same form under other words",
       "korvel move clain" + move_claim_mark(ended, ".a.part").substr(17), false},
      {"an empty file", "", false},
  };
  for (const auto& held : kCases) {
    SCOPED_TRACE(held.what);
    write("a", "from a");
    write("b", held.held);
    auto moved = folder().rename(name("a"), name("b"), OnNameHeld::refuse);
    EXPECT_EQ(static_cast<bool>(moved), held.leftover) << (moved ? "" : moved.error().full_text());
    EXPECT_EQ(read("b"), held.leftover ? "from a" : held.held);
    write("a", "from a");
    // The judge of a free name removes the leftover and answers the name free.
    write("b", held.held);
    auto holder = folder().holder_of(name("b"));
    ASSERT_TRUE(holder) << holder.error().full_text();
    EXPECT_EQ(holder->has_value(), !held.leftover);
    const std::vector<std::string> left =
        held.leftover ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "b"};
    EXPECT_EQ(names(), left);
    // The set-aside takes the leftover's name too, and passes over what else is there.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::vector<std::string> asides;
    for (auto second = now; second < now + 3; ++second) {
      asides.push_back("a.unreadable-" + std::to_string(second));
      write(asides.back().c_str(), held.held);
    }
    auto aside = set_aside_unreadable(folder(), name("a"));
    ASSERT_TRUE(aside) << aside.error().full_text();
    const std::string taken = aside->filename().string();
    EXPECT_EQ(std::find(asides.begin(), asides.end(), taken) != asides.end(), held.leftover)
        << taken;
    EXPECT_EQ(read(taken.c_str()), "from a");
    for (const std::string& entry : names()) ASSERT_TRUE(folder().remove(*Name::of(entry)));
  }
  // A folder at the name is never taken for a claim.
  write("a", "from a");
  ASSERT_TRUE(folder().create_subfolder(name("b"), uses::kPrivateTempFolder) || !modes_kept());
  if (modes_kept()) {
    auto holder = folder().holder_of(name("b"));
    ASSERT_TRUE(holder && *holder);
    EXPECT_FALSE(folder().rename(name("a"), name("b"), OnNameHeld::refuse));
  }
}

// Two entries swap; where the file system takes no flag and makes no second name, the swap is
// refused with both kept and nothing beside them.
TEST_F(OnALimitedMount, ASwapIsMadeOrRefusedWithBothKept) {
  if (has_mode("eio-")) GTEST_SKIP() << "no move passes on this mount";
  if (!makes_its_own()) GTEST_SKIP() << "nothing this account makes here is its own";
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

// An owner-only file or folder is refused where the file system shows it to others, sets no mode
// or shows it as another account's, in words that name the file system and the fix, and nothing
// of it is left; elsewhere it is made 0600.
TEST_F(OnALimitedMount, AnOwnerOnlyEntryIsRefusedWhereItsModeIsNotKept) {
  if (has_mode("eio-")) GTEST_SKIP() << "no save passes on this mount";
  auto made = folder().open_file(name("secret"), owner_only_use());
  auto replaced =
      replace_file_with_access(place_ / "key", "k", FileAccess::owner_only, TempOnFailure::remove);
  auto private_folder = folder().subfolder(name("private"), uses::kPrivateTempFolder);
  // Replaced through a temporary of its own, whose name the refusal never says.
  auto state = folder().replace(name("state"), "x", uses::kServicePid);
  // Made by a walk, as the settings' folder is on the way to a store.
  auto settings = Folder::open(place_ / "settings" / "korvel", uses::kSettingsFolderMade);
  if (has_mode("chmod=")) {
    ASSERT_FALSE(settings);
    EXPECT_TRUE(holds(settings.error().full_text(), "sets no mode"))
        << settings.error().full_text();
  }
  if (modes_kept()) {
    ASSERT_TRUE(settings) << settings.error().full_text();
    ASSERT_TRUE(made) << made.error().full_text();
    ASSERT_TRUE(replaced) << replaced.error().to_error().full_text();
    ASSERT_TRUE(private_folder) << private_folder.error().full_text();
    ASSERT_TRUE(state) << state.error().full_text();
    EXPECT_EQ(fs::status(place_ / "key").permissions(), owner_only_file_mode());
    return;
  }
  ASSERT_FALSE(made);
  const std::string file_words = made.error().full_text();
  EXPECT_EQ(file_words.rfind((place_ / "secret").string() + ": ", 0), 0u) << file_words;
  ASSERT_FALSE(state);
  const std::string state_words = state.error().full_text();
  EXPECT_EQ(state_words.rfind((place_ / "state").string() + ": ", 0), 0u) << state_words;
  for (const std::string& words :
       {file_words, state_words,
        replaced ? std::string("saved") : replaced.error().to_error().full_text(),
        private_folder ? std::string("made") : private_folder.error().full_text()}) {
    for (const std::string& part : owner_only_refusal_words()) {
      EXPECT_TRUE(holds(words, part)) << words << "\nwithout: " << part;
    }
    EXPECT_FALSE(holds(words, "chown")) << words;
    EXPECT_FALSE(holds(words, "belongs to another user")) << words;
  }
  // A walk's folders stay, as the folders a refused save made on its way do.
  EXPECT_TRUE(names().empty() || names() == std::vector<std::string>{"settings"})
      << names().front();
}

// What holds no secret (a log's folder and its day's file, the torn-out windows, an update's
// download and its folder, a file the user saves) is made owner-only where the mode is kept and
// with the mode the file system shows where it is not kept or not set at all: it is never refused
// for it.
TEST_F(OnALimitedMount, AnOwnerOnlyEntryOfNoSecretIsMadeWhereItsModeIsNotKept) {
  if (has_mode("eio-")) GTEST_SKIP() << "no save passes on this mount";
  if (!makes_its_own()) GTEST_SKIP() << "nothing this account makes here is its own";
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
    // What holds no secret outside such a folder is saved there all the same.
    auto replaced = replace_file_with_access(place_ / "windows", "w", FileAccess::owner_only,
                                             TempOnFailure::remove, {}, Secret::none);
    ASSERT_TRUE(replaced) << replaced.error().to_error().full_text();
    EXPECT_EQ(read("windows"), "w");
    return;
  }
  if (others_may_write()) {
    // Shown as one every account may write, the folder is refused as found, in words.
    ASSERT_FALSE(log_folder);
    EXPECT_TRUE(holds(log_folder.error().full_text(), "is writable by group or others"))
        << log_folder.error().full_text();
    return;
  }
  ASSERT_TRUE(log_folder) << log_folder.error().full_text();
  auto day = log_folder->open_file(name("korvel-app.log.day"), uses::kDailyLog);
  ASSERT_TRUE(day) << day.error().full_text();
  // Made on the way by the walk too, its folders above as a store's are.
  auto walked = Folder::open(place_ / "data" / "korvel", uses::kLogFolder);
  ASSERT_TRUE(walked) << walked.error().full_text();
  auto updates = Folder::open(place_ / "cache" / "updates", uses::kUpdateDownloadFolderMade);
  ASSERT_TRUE(updates) << updates.error().full_text();
  auto replaced = replace_file_with_access(place_ / "windows", "w", FileAccess::owner_only,
                                           TempOnFailure::remove, {}, Secret::none);
  ASSERT_TRUE(replaced) << replaced.error().to_error().full_text();
  EXPECT_EQ(read("windows"), "w");
  auto staged = folder().open_file(name("update.part"), uses::kReceivedPart);
  ASSERT_TRUE(staged) << staged.error().full_text();
  auto saved = write_named_output(place_ / "saved.txt", "s", uses::kUserOutput);
  ASSERT_TRUE(saved) << saved.error().error.full_text();
  // And over the user's own file, which keeps what it showed.
  auto again = write_named_output(place_ / "saved.txt", "t", uses::kUserOutput);
  ASSERT_TRUE(again) << again.error().error.full_text();
  EXPECT_EQ(read("saved.txt"), "t");
  // A copy made durable (a restore's) with its source's mode, and a file written as it goes.
  auto copied = copy_file_durably(place_ / "windows", place_ / "windows.copy");
  ASSERT_TRUE(copied) << copied.error().full_text();
  auto out = open_output_file(place_ / "out.log", OutputStart::at_end,
                              FileAccess::owner_writes_others_read);
  ASSERT_TRUE(out) << out.error().message();
  if (modes_kept()) {
    EXPECT_EQ(fs::status(place_ / "log").permissions(), fs::perms::owner_all);
    for (const char* file : {"windows", "update.part"}) {
      EXPECT_EQ(fs::status(place_ / file).permissions(), owner_only_file_mode()) << file;
    }
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"cache", "data", "log", "out.log", "saved.txt",
                                               "update.part", "windows", "windows.copy"}));
}

// On a disk mounted for another account everything made shows that account as its owner: each
// save there is refused in words that say so and name the mount's owner (never another user's
// file, never `chown`), and nothing it made is left, however often it is tried.
TEST_F(OnALimitedMount, WhatIsMadeOnADiskMountedForAnotherAccountIsRefusedAndNothingIsLeft) {
  if (makes_its_own()) GTEST_SKIP() << "this account's own is its own on this mount";
  const std::string shown = "shows what is made there as another account's (uid 65534)";
  const auto said_so = [&](const std::string& words) {
    EXPECT_TRUE(holds(words, shown)) << words;
    EXPECT_FALSE(holds(words, "chown")) << words;
    EXPECT_FALSE(holds(words, "belongs to another user")) << words;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto saved = write_named_output(place_ / "Saved.txt", "x", uses::kUserOutput);
    ASSERT_FALSE(saved);
    said_so(saved.error().error.full_text());
    EXPECT_FALSE(holds(saved.error().error.full_text(), ".part"))
        << saved.error().error.full_text();
    auto part = folder().open_file(name("f.part"), uses::kDownloadPart);
    ASSERT_FALSE(part);
    EXPECT_TRUE(part.error().is(FileSystemRefusal::shown_as_another_account))
        << part.error().full_text();
    said_so(part.error().full_text());
    auto temporary = folder().create_run_temporary(".state.", ".tmp", uses::kReceivedPart);
    ASSERT_FALSE(temporary);
    said_so(temporary.error().full_text());
    auto state = folder().replace(name("state"), "x", uses::kServicePid);
    ASSERT_FALSE(state);
    said_so(state.error().full_text());
    EXPECT_EQ(state.error().full_text().rfind((place_ / "state").string() + ": ", 0), 0u)
        << state.error().full_text();
    auto received = ReceivedFile::create(place_ / "setup.exe");
    ASSERT_FALSE(received);
    EXPECT_EQ(
        received.error().full_text().rfind("create " + (place_ / "setup.exe").string() +
                                               " failed: the file system there (fuse) " + shown,
                                           0),
        0u)
        << received.error().full_text();
    auto log_folder = folder().subfolder(name("log"), uses::kLogFolder);
    ASSERT_FALSE(log_folder);
    said_so(log_folder.error().full_text());
  }
  EXPECT_TRUE(names().empty()) << names().front();
}

// A name the file system takes in none is refused as such, in words naming what it holds (the
// user's own name in front of them, never the hidden partial's), and nothing is left; a name
// without it is saved.
TEST_F(OnALimitedMount, ANameTheFileSystemRefusesIsSaidAsSuchAndNothingIsLeft) {
  if (!has_mode("refused-names=")) GTEST_SKIP() << "every name is taken on this mount";
  const auto said_so = [](const std::string& words, const char* character) {
    EXPECT_TRUE(holds(
        words,
        std::string("the file system there (fuse) takes no name that holds \"") + character + "\""))
        << words;
    EXPECT_TRUE(holds(words, "Choose a name without it")) << words;
  };
  auto saved = write_named_output(place_ / "a:b.txt", "x", uses::kUserOutput);
  ASSERT_FALSE(saved);
  said_so(saved.error().error.full_text(), ":");
  EXPECT_FALSE(holds(saved.error().error.full_text(), ".part")) << saved.error().error.full_text();
  auto part = folder().open_file(name("c?d.part"), uses::kDownloadPart);
  ASSERT_FALSE(part);
  EXPECT_TRUE(part.error().is(FileSystemRefusal::name_not_taken)) << part.error().full_text();
  said_so(part.error().full_text(), "?");
  auto made = folder().subfolder(name("e*f"), uses::kLogFolder);
  ASSERT_FALSE(made);
  said_so(made.error().full_text(), "*");
  auto fresh = folder().create_subfolder(name("i|j"), uses::kPrivateTempFolder);
  ASSERT_FALSE(fresh);
  said_so(fresh.error().full_text(), "|");
  auto received = ReceivedFile::create(place_ / "g<h.exe");
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().full_text().rfind(
                "create " + (place_ / "g<h.exe").string() + " failed: the file system there", 0),
            0u)
      << received.error().full_text();
  EXPECT_TRUE(names().empty()) << names().front();
  if (!makes_its_own()) return;
  ASSERT_TRUE(write_named_output(place_ / "a-b.txt", "x", uses::kUserOutput));
  EXPECT_EQ(names(), (std::vector<std::string>{"a-b.txt"}));
}

// An update's new program takes the old one's place (a rename over it where that passes), on
// every mount whose renames pass.
TEST_F(OnALimitedMount, AnUpdatedProgramTakesItsPlace) {
  if (has_mode("eio-rename")) GTEST_SKIP() << "no rename passes on this mount";
  if (!makes_its_own()) GTEST_SKIP() << "nothing this account makes here is its own";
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
  if (others_may_write()) {
    // A program is never put in a folder another account may change.
    ASSERT_FALSE(installed);
    EXPECT_TRUE(holds(installed.error().full_text(), "is writable by group or others"))
        << installed.error().full_text();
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
  if (!makes_its_own()) GTEST_SKIP() << "nothing this account makes here is its own";
  write("report.txt", "old");
  auto replaced = write_named_output(place_ / "report.txt", "new", uses::kUserOutput);
  ASSERT_TRUE(replaced) << replaced.error().error.full_text();
  EXPECT_EQ(read("report.txt"), "new");
  auto token = folder().create_run_temporary(".token.", ".tmp", uses::kWatchTokenFile);
  EXPECT_EQ(static_cast<bool>(token), modes_kept());
  if (token) {
    // Closed first: a FUSE driver of libfuse's high-level calls (ntfs-3g, sshfs) keeps a file
    // removed while open under a hidden name of its own until it is closed.
    const Name made = token->name;
    { OpenFile closed = std::move(token->file); }
    ASSERT_TRUE(folder().remove(made));
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"report.txt"}));
}

// On a read-only mount (a squashfs home) every make is refused as the file system's, of the
// user's own path (never of a hidden partial, temporary or claim), in words that name the mount.
TEST_F(OnALimitedMount, OnAReadOnlyMountEachMakeIsRefusedOfTheUsersPath) {
  const std::string words = "is mounted read-only; nothing was saved";
  const auto said_of = [&](const Error& error, const fs::path& path) {
    EXPECT_TRUE(error.is(FileSystemRefusal::read_only)) << error.full_text();
    EXPECT_EQ(error.full_text().rfind(path.string() + ": the file system there (", 0), 0u)
        << error.full_text();
    EXPECT_TRUE(holds(error.full_text(), words)) << error.full_text();
  };
  auto saved = write_named_output(place_ / "Saved.txt", "x", uses::kUserOutput);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(holds(saved.error().error.full_text(), words)) << saved.error().error.full_text();
  EXPECT_FALSE(holds(saved.error().error.full_text(), ".part")) << saved.error().error.full_text();
  auto part = folder().open_file(name("f.part"), uses::kDownloadPart);
  ASSERT_FALSE(part);
  said_of(part.error(), place_ / "f.part");
  auto made = folder().subfolder(name("log"), uses::kLogFolder);
  ASSERT_FALSE(made);
  said_of(made.error(), place_ / "log");
  auto fresh = folder().create_subfolder(name("private"), uses::kPrivateTempFolder);
  ASSERT_FALSE(fresh);
  said_of(fresh.error(), place_ / "private");
  auto replaced =
      replace_file_with_access(place_ / "key", "k", FileAccess::owner_only, TempOnFailure::remove);
  ASSERT_FALSE(replaced);
  // Said of the file saved, never of its temporary.
  const std::string replace_words = replaced.error().to_error().full_text();
  EXPECT_EQ(
      replace_words.rfind("writing " + (place_ / "key").string() + ": the file system there (", 0),
      0u)
      << replace_words;
  EXPECT_TRUE(holds(replace_words, words)) << replace_words;
  // A store's folders, made by a walk on the way to it.
  auto settings = Folder::open(place_ / "settings" / "korvel", uses::kSettingsFolderMade);
  ASSERT_FALSE(settings);
  EXPECT_EQ(
      settings.error().full_text().rfind(
          "creating " + (place_ / "settings" / "korvel").string() + ": the file system there (", 0),
      0u)
      << settings.error().full_text();
  EXPECT_TRUE(holds(settings.error().full_text(), words)) << settings.error().full_text();
  // A replace's refusal is said of the file replaced, never of its temporary.
  auto state = folder().replace(name("state"), "x", uses::kServicePid);
  ASSERT_FALSE(state);
  said_of(state.error(), place_ / "state");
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
