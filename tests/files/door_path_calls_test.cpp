// The door's calls that take a path and a use in place of the helpers that took none: a whole
// read, a look at what is at a path, and a file kept aside. Each meets what another account
// (uid 65534) or a swap can leave there, and is refused in words with nothing read or moved.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/entry_status.h"
#include "core/files/file_set.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/open_file.h"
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

// A caller that puts the path in front itself takes the refusal's cause by the refusal's kind:
// one that names another path (the end of a link, a folder spelt otherwise) keeps its words
// whole, and words alone, however they begin, are never cut.
TEST_F(DoorPathCalls, ARefusalIsCutToItsCauseByItsKindAndOneOfAnotherPathIsKeptWhole) {
  const fs::path dir = folder("settings", 0700);
  const fs::path fifo = dir / "a-fifo-with-a-longer-name";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir / "cfg");
  fs::create_symlink(dir / "nowhere-at-all", dir / "gone");
  fs::create_directory(dir / "sub");
  struct Case {
    const char* what;
    fs::path path;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"the FIFO named", fifo, "not a regular file: the path leads to a FIFO"},
      {"a link to the FIFO", dir / "cfg", fifo.string() + " is not a regular file: it is a FIFO"},
      {"a link that leads nowhere", dir / "gone",
       (dir / "nowhere-at-all").string() + ": No such file or directory (os error 2)"},
      {"a folder", dir / "sub", "not a regular file: the path leads to a folder"},
      {"a name with no file", dir / "sub" / ".", "it names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_child([&] {
      auto read = read_whole_file(c.path, uses::kNamedTextRead);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().full_text(), c.refusal);
    });
  }
  const std::string words = (dir / "cfg").string() + ": words of no kind";
  EXPECT_EQ(named_file_refusal_cause(dir / "cfg", Error{words}).full_text(), words);
  EXPECT_EQ(named_file_refusal_cause(dir / "cfg",
                                     path_refusal(PathRefusal::path_then_system_words,
                                                  (dir / "cfg").string(), "words of this path"))
                .full_text(),
            "words of this path");
  // A refusal of another path is kept whole, though its kind is one the door gives.
  EXPECT_EQ(named_file_refusal_cause(
                dir / "cfg", path_refusal(PathRefusal::path_then_words, (dir / "other").string(),
                                          "is a symbolic link"))
                .full_text(),
            (dir / "other").string() + " is a symbolic link");
}

// Each door's refusal of a path carries its words apart from the path, so that a caller that
// names the path itself composes its text of them: the words after the path, in each kind's form,
// and the whole text of a refusal that names another path first.
TEST_F(DoorPathCalls, EachDoorsRefusalOfAPathGivesTheWordsAfterItApart) {
  const fs::path dir = folder("doors", 0700);
  write_file(dir / "plain", "x");
  fs::create_symlink(dir / "plain", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const fs::path gone = folder("gone", 0700);
  auto gone_folder = Folder::open(gone, uses::kUserNamedFolder);
  ASSERT_TRUE(gone_folder) << gone_folder.error().full_text();
  fs::remove_all(gone);
  auto doors = Folder::open(dir, uses::kUserNamedFolder);
  ASSERT_TRUE(doors) << doors.error().full_text();
  const auto refusal_of = [](auto result) {
    EXPECT_FALSE(result);
    return result ? Error{} : std::move(result).error();
  };
  const auto named = [&](const char* name) { return Name::of(name).value(); };
  struct Case {
    const char* what;
    std::function<Error()> refused;
    fs::path path;
    std::string words;  // after the path; empty when the whole text is kept
    std::string whole;
  };
  const std::vector<Case> cases{
      {"a named file at a link",
       [&] { return refusal_of(open_named_file(dir / "link", uses::kUploadSource)); }, dir / "link",
       "is a symbolic link, which is not followed",
       (dir / "link").string() + " is a symbolic link, which is not followed"},
      {"a named FIFO",
       [&] { return refusal_of(open_named_file(dir / "fifo", uses::kUploadSource)); }, dir / "fifo",
       "is not a regular file: it is a FIFO",
       (dir / "fifo").string() + " is not a regular file: it is a FIFO"},
      {"a named file not there",
       [&] { return refusal_of(open_named_file(dir / "none", uses::kUploadSource)); }, dir / "none",
       "No such file or directory (os error 2)",
       (dir / "none").string() + ": No such file or directory (os error 2)"},
      {"a named file beneath a file",
       [&] { return refusal_of(open_named_file(dir / "plain" / "x", uses::kUploadSource)); },
       dir / "plain" / "x", "", (dir / "plain").string() + " is not a folder"},
      {"a folder's name held",
       [&] { return refusal_of(doors->open_file(named("plain"), uses::kDownloadPart)); },
       dir / "plain", "is there already, and is not replaced",
       (dir / "plain").string() + " is there already, and is not replaced"},
      {"a folder's FIFO read",
       [&] { return refusal_of(doors->open_file(named("fifo"), uses::kUploadSource)); },
       dir / "fifo", "is not a regular file: it is a FIFO",
       (dir / "fifo").string() + " is not a regular file: it is a FIFO"},
      {"a file made in a folder removed",
       [&] { return refusal_of(gone_folder->open_file(named("part"), uses::kDownloadPart)); },
       gone / "part", "No such file or directory (os error 2)",
       (gone / "part").string() + ": No such file or directory (os error 2)"},
      {"a folder not there", [&] { return refusal_of(Folder::open(gone, uses::kUserNamedFolder)); },
       gone, "No such file or directory (os error 2)",
       gone.string() + ": No such file or directory (os error 2)"},
      {"a folder that is a file",
       [&] { return refusal_of(Folder::open(dir / "plain", uses::kUserNamedFolder)); },
       dir / "plain", "is not a folder", (dir / "plain").string() + " is not a folder"},
      {"a refusal asked of another path",
       [&] { return refusal_of(open_named_file(dir / "link", uses::kUploadSource)); },
       dir / "plain", "", (dir / "link").string() + " is a symbolic link, which is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Error refusal = c.refused();
    EXPECT_EQ(refusal.full_text(), c.whole);
    EXPECT_EQ(words_after(c.path, refusal), c.words.empty() ? c.whole : c.words);
  }
  // Causes follow the words, as they follow the message; a failure with no subject is whole.
  Error caused = path_failure(PathRefusal::path_then_system_words, "p", "words");
  caused.causes.push_back("cause");
  EXPECT_EQ(words_after("p", caused), "words: cause");
  EXPECT_EQ(words_after("p", Error{"p: words"}), "p: words");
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

// A whole read is bounded by its use: a file that says it is larger is refused before its bytes
// or memory for them are taken (a sparse file of a tebibyte), and one that grows past the bound
// as it is read, or whose size the system does not tell (a file of the process table: here a
// process's environment of 1.5 MiB), is refused once the bound is passed.
TEST_F(DoorPathCalls, AWholeReadIsRefusedPastItsUsesBound) {
  const fs::path dir = folder("config", 0700);
  { std::ofstream(dir / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/T\"\n"; }
  fs::resize_file(dir / "user-dirs.dirs", std::uintmax_t{1} << 40);
  auto sparse = read_whole_file(dir / "user-dirs.dirs", uses::kUserFolderList);
  ASSERT_FALSE(sparse) << "a tebibyte was read";
  EXPECT_NE(sparse.error().full_text().find("larger than 65536 bytes"), std::string::npos)
      << sparse.error().full_text();

  std::vector<std::string> settings;
  for (int i = 0; i < 12; ++i)
    settings.push_back(fmt::format("LARGE{}={}", i, std::string(128000, 'x')));
  std::vector<char*> environment;
  for (std::string& setting : settings) environment.push_back(setting.data());
  environment.push_back(nullptr);
  char program[] = "/bin/sleep";
  char seconds[] = "30";
  char* arguments[] = {program, seconds, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, arguments, environment.data()), 0);
  const fs::path environ = "/proc/" + std::to_string(pid) + "/environ";
  // The spawn comes back as the program is being started; its environment is there a moment later.
  for (int tries = 0; tries < 1000 && read_file(environ).empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto large = read_whole_file(environ, uses::kProcessTableFile, ReadBytes::as_they_are);
  ::kill(pid, SIGKILL);
  const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(10));
  EXPECT_EQ(end.signal, std::optional(SIGKILL)) << korvel::testing::describe(end);
  ASSERT_FALSE(large) << "an environment of 1.5 MiB was read whole";
  EXPECT_NE(large.error().full_text().find("larger than 1048576 bytes"), std::string::npos)
      << large.error().full_text();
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

// A replace record left by a change cut short names the files the next run moves: one damaged to
// name a file of the folder that is not the database's (the user's settings, a journal under
// another name) is refused in words, and nothing in the folder moves.
TEST_F(DoorPathCalls, AReplaceRecordNamingAFileThatIsNotTheDatabasesIsRefusedAndNothingMoves) {
  struct Case {
    const char* what;
    std::string record;
    std::string named;  // the name the refusal follows
  };
  const Case cases[] = {
      {"a stage that is the user's settings", "stage settings.toml\naside data.sqlite3.aside\n",
       "settings.toml"},
      {"a stage that is a journal", "stage data.sqlite3-wal\naside data.sqlite3.aside\n",
       "data.sqlite3-wal"},
      {"an aside folder that is another of the folder's",
       "stage data.sqlite3.restoring-1\naside backups\n", "backups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "state");
    const fs::path dir = folder("state", 0700);
    write_file(dir / "data.sqlite3", "the database");
    write_file(dir / "data.sqlite3-wal", "its journal");
    write_file(dir / "data.sqlite3.restoring-1", "the copy");
    write_file(dir / "settings.toml", "the user's settings");
    make_folder(dir / "backups", 0700);
    write_file(dir / "data.sqlite3.replace-record", c.record);
    auto folder = Folder::open(dir, uses::kNodeStateFolder);
    ASSERT_TRUE(folder) << folder.error().full_text();
    const FileSet set{*Name::of("data.sqlite3"),
                      {*Name::of("data.sqlite3-wal")},
                      "data.sqlite3.aside",
                      &uses::kNodeStateFolderMade};
    auto finished = complete_file_set_change(*folder, set);
    ASSERT_FALSE(finished) << "carried out";
    EXPECT_EQ(finished.error().full_text(),
              (dir / "data.sqlite3.replace-record").string() +
                  " names a file that is not the database's: " + c.named);
    EXPECT_EQ(read_file(dir / "data.sqlite3"), "the database");
    EXPECT_EQ(read_file(dir / "data.sqlite3-wal"), "its journal");
    EXPECT_EQ(read_file(dir / "data.sqlite3.restoring-1"), "the copy");
    EXPECT_EQ(read_file(dir / "settings.toml"), "the user's settings");
    EXPECT_TRUE(fs::is_empty(dir / "backups"));
    EXPECT_FALSE(fs::exists(dir / "data.sqlite3.aside"));
  }
}

// A folder on the way looked at and then opened is the one looked at: two folders swapped in
// turn at its name (renameat2's exchange, as fast as it goes) are met between the look and the
// open, which is refused in words, never taken for the folder looked at. Bounded: the swap is met
// within a few thousand walks on any machine that runs two threads at once.
TEST_F(DoorPathCalls, AFolderSwappedBetweenTheLookAndTheOpenIsRefused) {
  const fs::path dir = folder("swapping", 0700);
  const fs::path path = make_folder(dir / "use", 0700);
  make_folder(dir / "other", 0700);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done.load()) {
      ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (dir / "other").c_str(), RENAME_EXCHANGE);
    }
  });
  std::optional<std::string> refused;
  for (int walk = 0; walk < 200000 && !refused; ++walk) {
    auto opened = Folder::open(path, uses::kNodeStateFolder);
    if (!opened &&
        opened.error().full_text().find("changed while it was opened") != std::string::npos) {
      refused = opened.error().full_text();
    }
  }
  done = true;
  swapper.join();
  ASSERT_TRUE(refused) << "no walk met the swap";
  EXPECT_EQ(*refused, path.string() + " changed while it was opened");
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
