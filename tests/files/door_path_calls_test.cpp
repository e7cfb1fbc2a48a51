// The door's calls that take a path and a use in place of the helpers that took none: a whole
// read, a look at what is at a path, and a file kept aside. Each meets what another account
// (uid 65534) or a swap can leave there, and is refused in words with nothing read or moved.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/entry_status.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/set_aside.h"
#include "core/files/whole_read.h"
#include "tests/files/door_fixture.h"

namespace korvel::files {
namespace {

using namespace door_testing;

class DoorPathCalls : public DoorFolderTest {};

TEST_F(DoorPathCalls, AWholeReadTakesTheUsersFileAndNothingAnotherAccountOrASwapLeftThere) {
  const fs::path dir = folder("bin", 0700);
  const fs::path secret = root_ / "secret";
  write_file(secret, "the user's secret");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    // The answer's text, or the refusal's words when it starts with "!".
    std::optional<std::string> answer;
    std::string refusal;
    bool other = false;
  };
  const std::vector<Case> cases{
      {"the user's stamp", [](const fs::path& at) { write_file(at, "1.2.3\n"); }, "1.2.3\n", ""},
      {"nothing there", [](const fs::path&) {}, std::nullopt, ""},
      {"a link at the name", [&](const fs::path& at) { fs::create_symlink(secret, at); },
       std::nullopt, "it is a symbolic link, which is not followed"},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, std::nullopt,
       "not a regular file: the path leads to a FIFO"},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, std::nullopt,
       "not a regular file: the path leads to a folder"},
      {"one byte past the bound",
       [](const fs::path& at) { write_file(at, std::string(4097, '1')); }, std::nullopt,
       "larger than 4096 bytes, far more than any settings file holds"},
      {"bytes that are not UTF-8", [](const fs::path& at) { write_file(at, "\xff\xfe"); },
       std::nullopt, "stream did not contain valid UTF-8"},
      {"another account's file",
       [](const fs::path& at) {
         write_file(at, "9.9.9\n");
         ASSERT_EQ(::chown(at.c_str(), kOther, kOther), 0);
       },
       std::nullopt, "belongs to another user (uid 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other && !may_give_away()) continue;
    const fs::path at = dir / "version";
    fs::remove_all(at);
    c.plant(at);
    in_child([&] {
      auto read = read_whole_file(at, uses::kNodeVersionStamp);
      if (c.refusal.empty()) {
        ASSERT_TRUE(read) << read.error().full_text();
        EXPECT_EQ(*read, c.answer);
      } else {
        ASSERT_FALSE(read);
        // The cause alone: the caller puts the path in front.
        EXPECT_NE(read.error().full_text().find(c.refusal), std::string::npos)
            << read.error().full_text();
        EXPECT_FALSE(read.error().full_text().starts_with(at.string())) << read.error().full_text();
      }
    });
    EXPECT_EQ(read_file(secret), "the user's secret");
  }
}

TEST_F(DoorPathCalls, AWholeReadTakesBytesAsTheyAreAProcessFileToItsEndAndOnlyAReadUse) {
  const fs::path dir = folder("config", 0700);
  write_file(dir / "user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"/home/u/T\xe9l\xe9"
             "chargements\"\n");
  auto bytes =
      read_whole_file(dir / "user-dirs.dirs", uses::kUserFolderList, ReadBytes::as_they_are);
  ASSERT_TRUE(bytes) << bytes.error().full_text();
  ASSERT_TRUE(*bytes);
  EXPECT_NE((*bytes)->find("T\xe9l\xe9"), std::string::npos);

  // The process table reports a size of 0: the file is read to its end all the same.
  auto status =
      read_whole_file("/proc/self/status", uses::kProcessTableFile, ReadBytes::as_they_are);
  ASSERT_TRUE(status) << status.error().full_text();
  ASSERT_TRUE(*status);
  EXPECT_NE((*status)->find("Pid:"), std::string::npos);

  auto written = read_whole_file(dir / "user-dirs.dirs", uses::kUserOutput);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().full_text(), "the use does not read");
}

TEST_F(DoorPathCalls, WhatIsAtAPathIsAnsweredOnlyFromAFolderThatPassesItsUse) {
  struct Case {
    const char* what;
    std::function<fs::path()> lay_out;  // the path asked about
    bool there;
    const char* refusal = nullptr;  // the words of status_at's error; "" for any error
    bool other = false;
  };
  const std::vector<Case> cases{
      {"the user's program",
       [&] {
         const fs::path path = folder("own", 0755) / "korveld";
         write_file(path, "#!");
         return path;
       },
       true},
      {"nothing at the name", [&] { return folder("empty", 0755) / "korveld"; }, false},
      {"no such folder", [&] { return root_ / "none" / "korveld"; }, false, ""},
      {"a link at the name, not followed",
       [&] {
         const fs::path path = folder("linked", 0755) / "korveld";
         fs::create_symlink(root_ / "nowhere", path);
         return path;
       },
       true},
      {"a folder others may write",
       [&] {
         const fs::path path = folder("loose", 0777) / "korveld";
         write_file(path, "#!");
         return path;
       },
       false, "is writable by group or others"},
      {"a folder of another account",
       [&] {
         const fs::path dir = folder("theirs", 0755);
         write_file(dir / "korveld", "#!");
         EXPECT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
         return dir / "korveld";
       },
       false, "belongs to another user (uid 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other && !may_give_away()) continue;
    const fs::path path = c.lay_out();
    EXPECT_EQ(entry_is_there(path, uses::kServiceProgramFolder), c.there);
    auto status = status_at(path, uses::kServiceProgramFolder);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(status) << status.error().full_text();
      EXPECT_EQ(status->has_value(), c.there);
    } else {
      ASSERT_FALSE(status);
      EXPECT_NE(status.error().full_text().find(c.refusal), std::string::npos)
          << status.error().full_text();
    }
  }
  const fs::path link = root_ / "linked" / "korveld";
  auto status = status_at(link, uses::kServiceProgramFolder);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->kind, FileKind::link);
}

TEST_F(DoorPathCalls, AFileSetAsideNeverTakesTheNameOfAnEarlierCopy) {
  const fs::path dir = folder("data", 0700);
  const fs::path file = dir / "cloud-account.json";
  std::vector<fs::path> kept;
  for (const std::string text : {"first unreadable", "second unreadable", "third unreadable"}) {
    write_file(file, text);
    auto aside = set_aside_unreadable(file, uses::kDataFolder);
    ASSERT_TRUE(aside) << aside.error().full_text();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(*aside), text);
    EXPECT_TRUE(aside->filename().string().starts_with("cloud-account.json.unreadable-")) << *aside;
    kept.push_back(*aside);
  }
  // Each copy under a name of its own, the earlier ones whole, though the clock may not move.
  EXPECT_EQ(read_file(kept[0]), "first unreadable");
  EXPECT_EQ(read_file(kept[1]), "second unreadable");
  EXPECT_NE(kept[0], kept[1]);
  EXPECT_NE(kept[1], kept[2]);

  auto missing = set_aside_unreadable(dir / "none.json", uses::kDataFolder);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().full_text().find("No such file or directory"), std::string::npos)
      << missing.error().full_text();
}

TEST_F(DoorPathCalls, AFileIsNotSetAsideInAFolderAnotherAccountMayChange) {
  struct Case {
    const char* what;
    mode_t mode;
    bool give_away;
    const char* refusal;
  };
  const Case cases[] = {
      {"writable by all", 0777, false, "is writable by group or others"},
      {"another account's", 0700, true, "belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.give_away && !may_give_away()) continue;
    const fs::path dir = folder(c.what, c.mode);
    write_file(dir / "torn-out-windows.json", "{");
    if (c.give_away) {
      ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
    }
    auto aside = set_aside_unreadable(dir / "torn-out-windows.json", uses::kDataFolder);
    ASSERT_FALSE(aside);
    EXPECT_NE(aside.error().full_text().find(c.refusal), std::string::npos)
        << aside.error().full_text();
    EXPECT_EQ(read_file(dir / "torn-out-windows.json"), "{");
  }
}

}  // namespace
}  // namespace korvel::files
