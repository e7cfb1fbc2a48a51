// The file and folder door met by what another account (uid 65534) or a swap can leave at a path:
// a planted file, a link, a FIFO, a device, a folder made first or left loose. Each is refused in
// words with nothing read or written through it (and nothing waited on), and the user's own files
// and folders are used as before.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "core/files/durable_copy.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/named_output.h"
#include "core/files/open_file.h"
#include "core/files/path_name.h"
#include "core/files/private_path.h"
#include "tests/files/door_fixture.h"
#include "tests/support/root_needs.h"

namespace korvel::files {
namespace {

using namespace door_testing;
using korvel::testing::RootNeed;
using korvel::testing::RowsNeedingRoot;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class FileDoor : public DoorFolderTest {};

TEST(Name, TakesOneComponentAndNothingThatLeadsOutOfTheFolder) {
  for (const std::string ok : {"a", "korveld.log", ".hidden", "..."}) {
    EXPECT_TRUE(Name::of(ok)) << ok;
  }
  const std::string nul("a\0b", 3);
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."),
                                 std::string("a/b"), std::string("/"), std::string("a\\b"), nul}) {
    const auto name = Name::of(bad);
    ASSERT_FALSE(name) << bad;
    EXPECT_NE(name.error().full_text().find("is not a name within a folder"), std::string::npos);
  }
}

// A folder of the programs' own is refused in words as it is found, never tightened and used.
TEST_F(FileDoor, AProgramsFolderAnotherAccountCouldWriteIsRefusedAsFound) {
  struct Case {
    const char* what;
    std::function<fs::path()> lay_out;
    const char* refusal;  // none: the folder is used
    bool other = false;   // the case gives a folder to another account
  };
  const std::vector<Case> cases{
      {"missing: made 0700", [&] { return root_ / "made" / "private"; }, nullptr},
      {"the user's own, 0700", [&] { return folder("own", 0700); }, nullptr},
      {"the user's own, 0755", [&] { return folder("shared", 0755); }, nullptr},
      {"writable by all", [&] { return folder("loose", 0777); }, "is writable by group or others"},
      // The group of the account nobody, which other accounts of the machine have as theirs.
      {"writable by a group others are in",
       [&] {
         const fs::path path = folder("group", 0770);
         EXPECT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), kOther), 0);
         return path;
       },
       "is writable by group or others", true},
      {"made first by another account",
       [&] {
         const fs::path path = folder("theirs", 0700);
         give_away(path);
         return path;
       },
       "belongs to another user (uid 65534)", true},
      // The user's own link, in the user's own folder: followed (the table below).
      {"a link to the user's own folder",
       [&] {
         fs::create_directory_symlink(folder("target", 0700), root_ / "link");
         return root_ / "link";
       },
       nullptr},
      {"a file",
       [&] {
         write_file(root_ / "file", "x");
         return root_ / "file";
       },
       "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other && !may_give_away()) continue;
    const fs::path path = c.lay_out();
    const mode_t before = fs::exists(path) ? mode_of(path) : 0;
    const auto opened = Folder::open(path, uses::kNodeFolder);
    if (!c.refusal) {
      ASSERT_TRUE(opened) << opened.error().full_text();
      if (before == 0) {
        EXPECT_EQ(mode_of(path), 0700u);
      }
      EXPECT_TRUE(opened->open_file(*Name::of("log"), uses::kServiceLog));
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().full_text().find(path.string() + " " + c.refusal), std::string::npos)
        << opened.error().full_text();
    EXPECT_EQ(mode_of(path), before) << "the folder was changed";
  }
  // The same rule for a list of them, in order: the first refused stops it.
  const fs::path list[] = {root_ / "fresh", folder("loose", 0777), root_ / "after"};
  const auto opened = open_private_folders(list, uses::kNodeFolder);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().full_text().find("is writable by group or others"), std::string::npos);
  EXPECT_EQ(mode_of(root_ / "fresh"), 0700u);
  EXPECT_FALSE(fs::exists(root_ / "after"));
}

// The programs' folders the user may keep where a dotfiles manager's link leads (the desktop's
// data, log and node folders, the user service's program, unit and state folders): the user's own
// link in folders only the user may change is followed, the folder it leads to used and the link
// left a link; the same link where another account may change it, or another account's folder it
// leads to, is refused in words and nothing is made through it. The folders the node writes as
// its account, and a temporary folder, still take no link at their name.
TEST_F(FileDoor, AProgramsFolderKeptAsTheUsersOwnLinkIsFollowedAndAnotherAccountsRefused) {
  const FolderUse* followed[] = {&uses::kDataFolder,
                                 &uses::kLogFolder,
                                 &uses::kNodeFolder,
                                 &uses::kServiceStateFolder,
                                 &uses::kServiceProgramFolder,
                                 &uses::kUserProgramFolderMade,
                                 &uses::kUserServiceUnitFolderMade,
                                 &uses::kServiceUnitFolder};
  const FolderUse* not_followed[] = {&uses::kNodeStateFolder, &uses::kPrivateTempFolder};
  struct Where {
    const char* what;
    // Lays out the folder that holds the link and answers it; `target` is where the link leads.
    std::function<fs::path(const fs::path& target)> lay_out;
    const char* refusal;  // none: followed
    bool other = false;
  };
  const std::vector<Where> wheres{
      {"in the user's own folder", [&](const fs::path&) { return folder("own", 0700); }, nullptr},
      {"in a folder others may write", [&](const fs::path&) { return folder("loose", 0777); },
       "is a symbolic link in a folder another account may change, which is not followed"},
      {"in another account's folder",
       [&](const fs::path&) {
         const fs::path theirs = folder("theirs", 0755);
         give_away(theirs);
         return theirs;
       },
       "is a symbolic link in a folder another account may change, which is not followed", true},
      {"leading to another account's folder",
       [&](const fs::path& target) {
         give_away(target);
         return folder("own", 0700);
       },
       "belongs to another user (uid 65534)", true},
  };
  RowsNeedingRoot needing_root(RootNeed::another_account);
  std::vector<const Where*> rows;
  for (const Where& where : wheres) {
    if (!where.other || !needing_root.leave_out(where.what)) rows.push_back(&where);
  }
  for (const FolderUse* use : followed) {
    for (const Where* row : rows) {
      const Where& where = *row;
      SCOPED_TRACE(std::string(use->purpose) + ", " + where.what);
      fs::remove_all(root_);
      make_folder(root_, 0755);
      const fs::path target = folder("dot", 0700);
      const fs::path link = where.lay_out(target) / "kept";
      fs::create_directory_symlink(target, link);
      const auto opened = Folder::open(link, *use);
      if (where.refusal) {
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().full_text().find(where.refusal), std::string::npos)
            << opened.error().full_text();
      } else {
        ASSERT_TRUE(opened) << opened.error().full_text();
        EXPECT_TRUE(opened->replace(*Name::of("written"), "x", uses::kServicePid));
        EXPECT_EQ(read_file(target / "written"), "x");
      }
      EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
      if (where.refusal) {
        EXPECT_TRUE(fs::is_empty(target)) << "something went through the link";
      }
    }
  }
  for (const FolderUse* use : not_followed) {
    SCOPED_TRACE(use->purpose);
    fs::remove_all(root_);
    make_folder(root_, 0755);
    fs::create_directory_symlink(folder("dot", 0700), folder("own", 0700) / "kept");
    const auto opened = Folder::open(root_ / "own" / "kept", *use);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().full_text().find("is a symbolic link, which is not followed"),
              std::string::npos)
        << opened.error().full_text();
  }
  KORVEL_TEST_SKIP_ROWS_LEFT_OUT(needing_root);
}

// A folder of the programs' own is not made below a folder others may write, however far up that
// folder is, and the refusal names that folder, not the one the new folder would be made in.
TEST_F(FileDoor, AFolderNotMadeBelowALooseFolderNamesTheLooseFolder) {
  const fs::path loose = folder("pub", 0777);
  for (const fs::path& below : {loose, loose / "local" / "share"}) {
    SCOPED_TRACE(below.string());
    fs::create_directories(below);
    const auto made = Folder::open(below / "dev.tessim.korvel", uses::kDataFolder);
    ASSERT_FALSE(made);
    EXPECT_NE(
        made.error().full_text().find(loose.string() + " is a folder another account may change"),
        std::string::npos)
        << made.error().full_text();
    EXPECT_FALSE(fs::exists(below / "dev.tessim.korvel"));
  }
}

TEST_F(FileDoor, ASubfolderIsOpenedBeneathItsFolderAndCheckedAlike) {
  auto node = Folder::open(root_ / "node", uses::kNodeFolder);
  ASSERT_TRUE(node) << node.error().full_text();
  auto bin = node->subfolder(*Name::of("bin"), uses::kNodeFolder);
  ASSERT_TRUE(bin) << bin.error().full_text();
  EXPECT_EQ(mode_of(root_ / "node" / "bin"), 0700u);
  ::chmod((root_ / "node" / "bin").c_str(), 0777);
  auto loose = node->subfolder(*Name::of("bin"), uses::kNodeFolder);
  ASSERT_FALSE(loose);
  EXPECT_NE(loose.error().full_text().find("is writable by group or others"), std::string::npos);
  fs::create_directory_symlink(root_, root_ / "node" / "config");
  auto linked = node->subfolder(*Name::of("config"), uses::kNodeFolder);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().full_text().find("is a symbolic link"), std::string::npos);
}

// A folder made beneath another gets its use's mode whatever the umask took from mkdir's: a shared
// one others may read and enter (0755), a private one the owner's alone (0700).
TEST_F(FileDoor, AFolderMadeBeneathGetsItsUsesModeWhateverTheUmask) {
  auto holder = Folder::open(folder("holder", 0755), uses::kMachineServiceStateFolder);
  ASSERT_TRUE(holder) << holder.error().full_text();
  const mode_t umask_before = ::umask(0077);
  auto shared = holder->subfolder(*Name::of("shared"), uses::kMachineServiceStateFolder);
  auto made = holder->create_subfolder(*Name::of("made"), uses::kMachineServiceStateFolder);
  ::umask(0777);
  auto private_one = holder->subfolder(*Name::of("private"), uses::kNodeFolder);
  ::umask(umask_before);
  ASSERT_TRUE(shared) << shared.error().full_text();
  ASSERT_TRUE(made) << made.error().full_text();
  ASSERT_TRUE(private_one) << private_one.error().full_text();
  EXPECT_EQ(mode_of(root_ / "holder" / "shared"), 0755u);
  EXPECT_EQ(mode_of(root_ / "holder" / "made"), 0755u);
  EXPECT_EQ(mode_of(root_ / "holder" / "private"), 0700u);
}

std::string list_of(const fs::path& path, const char* list) {
  std::string bytes(4096, '\0');
  const ssize_t got = ::getxattr(path.c_str(), list, bytes.data(), bytes.size());
  return got < 0 ? std::string() : bytes.substr(0, static_cast<std::size_t>(got));
}

// A folder the door makes for the programs beneath one whose default access list gives another
// account what is made there takes nothing of that list: it has its mode alone, passes nothing on,
// and so holds a secret; one found with such a list is refused for a secret before anything in it
// is used.
TEST_F(FileDoor, AFolderMadeBeneathTakesNothingOfWhatItsParentPassesOn) {
  constexpr std::string_view kGivesOthers = "u::rwx,u:65534:rwx,g::---,m::rwx,o::---";
  const fs::path holder_path = folder("holder", 0700);
  set_access_list(holder_path, kGivesOthers, posix::kDefaultList);
  auto holder = Folder::open(holder_path, uses::kUserNamedFolder);
  ASSERT_TRUE(holder) << holder.error().full_text();
  auto made = holder->subfolder(*Name::of("node"), uses::kNodeFolder);
  ASSERT_TRUE(made) << made.error().full_text();
  auto unique = holder->create_subfolder(*Name::of("run"), uses::kPrivateTempFolder);
  ASSERT_TRUE(unique) << unique.error().full_text();
  for (const char* name : {"node", "run"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mode_of(holder_path / name), 0700u);
    EXPECT_EQ(list_of(holder_path / name, posix::kDefaultList), "");
    EXPECT_EQ(list_of(holder_path / name, posix::kAccessList), "");
  }
  auto again = holder->subfolder(*Name::of("node"), uses::kNodeFolder);
  ASSERT_TRUE(again) << again.error().full_text();

  // One that was there with the list its parent passed on is not used for a secret.
  ASSERT_EQ(::mkdir((holder_path / "found").c_str(), 0700), 0);
  ASSERT_NE(list_of(holder_path / "found", posix::kDefaultList), "");
  auto found = holder->subfolder(*Name::of("found"), uses::kNodeFolder);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().full_text(),
            (holder_path / "found").string() +
                " passes its access on to what is made in it (its default access list lets uid "
                "65534 change what is made in it), so another account could read a secret saved "
                "there; nothing in it is used: remove its default access list with `setfacl -k " +
                (holder_path / "found").string() + "` once you have checked what it holds");
  auto log = holder->subfolder(*Name::of("found"), uses::kLogFolder);
  EXPECT_TRUE(log) << log.error().full_text();
}

// A file whose access list lets another account write it is one others may write, as its opened
// descriptor says; the same list with a mask that grants no write is the owner's alone.
TEST_F(FileDoor, AFilesAccessListEntryWritesThroughItsMask) {
  const fs::path dir = folder("state", 0700);
  auto state = Folder::open(dir, uses::kNodeFolder);
  ASSERT_TRUE(state) << state.error().full_text();
  write_file(dir / "settings", "x");
  ASSERT_EQ(::chmod((dir / "settings").c_str(), 0600), 0);
  struct Row {
    const char* list;
    bool others_may_write;
  };
  for (const Row row : {Row{"u::rw-,u:65534:rw-,g::---,m::rw-,o::---", true},
                        Row{"u::rw-,u:65534:rw-,g::---,m::r--,o::---", false},
                        Row{"u::rw-,g::r--,g:65534:rw-,m::rw-,o::---", true}}) {
    SCOPED_TRACE(row.list);
    set_access_list(dir / "settings", row.list);
    auto opened = state->open_file(*Name::of("settings"), uses::kDailyLogRead);
    ASSERT_TRUE(opened) << opened.error().full_text();
    EXPECT_EQ(opened->status().others_may_write, row.others_may_write);
    auto checked = check_private(opened->status(), dir / "settings");
    EXPECT_EQ(static_cast<bool>(checked), !row.others_may_write);
    if (!checked) {
      EXPECT_EQ(checked.error().full_text().find((dir / "settings").string() +
                                                 " is writable by group or others (its access "
                                                 "list lets "),
                0u)
          << checked.error().full_text();
    }
  }
}

// A durable copy gets its source's permission bits whatever the umask took from open's: no more
// open than its source, and no less.
TEST_F(FileDoor, ADurableCopyGetsItsSourcesModeWhateverTheUmask) {
  for (const mode_t mode : {mode_t{0640}, mode_t{0755}, mode_t{0600}}) {
    std::ostringstream shown;
    shown << "a source of mode " << std::oct << mode;
    SCOPED_TRACE(shown.str());
    const fs::path source = root_ / "source";
    const fs::path copy = root_ / "copy";
    std::ofstream(source) << "copied";
    ASSERT_EQ(::chmod(source.c_str(), mode), 0);
    const mode_t umask_before = ::umask(0077);
    const auto copied = copy_file_durably(source, copy);
    ::umask(umask_before);
    ASSERT_TRUE(copied) << copied.error().full_text();
    EXPECT_EQ(mode_of(copy), mode);
    fs::remove(source);
    fs::remove(copy);
  }
}

// What another account or a swap leaves at a file's name in a checked folder.
TEST_F(FileDoor, AFileOfTheFolderIsNeverOpenedThroughALinkAFifoADeviceOrAnotherAccount) {
  const fs::path dir = folder("state", 0700);
  const fs::path secret = root_ / "secret";
  write_file(secret, "the user's secret");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    const char* refusal;
    bool other = false;
  };
  const std::vector<Case> cases{
      {"a link at the name", [&](const fs::path& at) { fs::create_symlink(secret, at); },
       "is a symbolic link, which is not followed"},
      {"a link to nothing", [&](const fs::path& at) { fs::create_symlink(root_ / "none", at); },
       "is a symbolic link, which is not followed"},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "is not a regular file: it is a FIFO"},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); },
       "is not a regular file: it is a folder"},
      {"another account's file",
       [](const fs::path& at) {
         write_file(at, "theirs");
         ASSERT_EQ(::chown(at.c_str(), kOther, kOther), 0);
       },
       "belongs to another user (uid 65534)", true},
  };
  for (const FileUse& use : {uses::kServiceLog, uses::kUploadSource}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(use.purpose) + ": " + c.what);
      // A file sent to a peer may be anyone's; what it may not be is a link or a FIFO.
      if (c.other && (!may_give_away() || use.owner == OwnerRule::anyone)) continue;
      const fs::path at = dir / "korveld.log";
      fs::remove_all(at);
      c.plant(at);
      in_child([&] {
        auto checked = Folder::open(dir, uses::kServiceStateFolder);
        ASSERT_TRUE(checked);
        auto opened = checked->open_file(*Name::of("korveld.log"), use);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().full_text().find(at.string() + " " + c.refusal), std::string::npos)
            << opened.error().full_text();
      });
      EXPECT_EQ(read_file(secret), "the user's secret");
    }
  }
  // A device is looked at and refused, never opened.
  const fs::path device = dir / "device";
  if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
    auto checked = Folder::open(dir, uses::kServiceStateFolder);
    ASSERT_TRUE(checked);
    auto opened = checked->open_file(*Name::of("device"), uses::kServiceLog);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().full_text().find("it is a character device"), std::string::npos);
  }
}

TEST_F(FileDoor, TheUsersOwnFileIsMadeWithItsAccessOrAppendedTo) {
  auto dir = Folder::open(root_ / "state", uses::kServiceStateFolder);
  ASSERT_TRUE(dir);
  const Name name = *Name::of("korveld.log");
  {
    const mode_t old = ::umask(0);
    auto log = dir->open_file(name, uses::kServiceLog);
    ::umask(old);
    ASSERT_TRUE(log) << log.error().full_text();
    ASSERT_TRUE(log->write("one\n"));
  }
  EXPECT_EQ(mode_of(root_ / "state" / "korveld.log"), 0600u);
  auto again = dir->open_file(name, uses::kServiceLog);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->write("two\n"));
  EXPECT_EQ(read_file(root_ / "state" / "korveld.log"), "one\ntwo\n");
  // A new file is new: one there is never taken as made.
  auto token = dir->open_file(name, uses::kWatchTokenFile);
  ASSERT_FALSE(token);
  EXPECT_NE(token.error().full_text().find("is there already"), std::string::npos);
  ASSERT_TRUE(dir->replace(*Name::of("pid"), "42\n", uses::kUserOutput));
  EXPECT_EQ(read_file(root_ / "state" / "pid"), "42\n");
  auto names = dir->list();
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"korveld.log", "pid"}));
}

// A file a peer names is read from the descriptor opened once: a swap after the open changes
// nothing that is read.
TEST_F(FileDoor, ANamedFileIsReadFromTheDescriptorItWasCheckedBy) {
  const fs::path dir = folder("shared", 0777);
  const fs::path listed = dir / "notes.txt";
  const fs::path secret = root_ / "secret.txt";
  write_file(listed, "the notes");
  write_file(secret, "the user's secret");
  auto opened = open_named_file(listed, uses::kUploadSource);
  ASSERT_TRUE(opened) << opened.error().full_text();
  fs::remove(listed);
  fs::create_symlink(secret, listed);
  auto window = opened->read_window(4, 100);
  ASSERT_TRUE(window);
  EXPECT_EQ(*window, "notes");
  // Opened again by its name, the link is refused, and a FIFO is not waited on.
  auto relinked = open_named_file(listed, uses::kUploadSource);
  ASSERT_FALSE(relinked);
  EXPECT_EQ(relinked.error().full_text(),
            listed.string() + " is a symbolic link, which is not followed");
  fs::remove(listed);
  ASSERT_EQ(::mkfifo(listed.c_str(), 0666), 0);
  in_child([&] {
    auto fifo = open_named_file(listed, uses::kUploadSource);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().full_text(), listed.string() + " is not a regular file: it is a FIFO");
  });
}

// A path the user names for output, in a folder of the user's own and in one another account may
// write, against what that account may have put at the name.
TEST_F(FileDoor, AUserNamedOutputIsNeverWrittenThroughWhatAnotherAccountPutThere) {
  const fs::path secret = root_ / "secret";
  struct Case {
    const char* what;
    mode_t folder_mode;
    std::function<void(const fs::path&)> plant;  // at the name
    const char* refusal;                         // none: the output is written at the name
    bool other = false;
  };
  const auto link_to_secret = [&](const fs::path& at) { fs::create_symlink(secret, at); };
  const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); };
  const std::vector<Case> cases{
      {"own folder, nothing there", 0755, [](const fs::path&) {}, nullptr},
      {"own folder, the user's own file", 0755, [](const fs::path& at) { write_file(at, "old"); },
       nullptr},
      {"own folder, a FIFO", 0755, fifo, "it is a FIFO, not a regular file; nothing was written"},
      {"own folder, a folder", 0755, [](const fs::path& at) { fs::create_directory(at); },
       "it is a folder; nothing was written"},
      {"loose folder, a link to the user's file", 0777, link_to_secret, nullptr},
      {"sticky shared folder, a link", 01777, link_to_secret, nullptr},
      {"loose folder, a FIFO", 0777, fifo, nullptr},
      {"loose folder, a folder", 0777, [](const fs::path& at) { fs::create_directory(at); },
       "it is a folder; nothing was written"},
      {"sticky shared folder, another account's file", 01777,
       [](const fs::path& at) {
         write_file(at, "theirs");
         ASSERT_EQ(::chown(at.c_str(), kOther, kOther), 0);
       },
       "it belongs to another user (uid 65534), in a folder others may write; nothing was "
       "written",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other && !may_give_away()) continue;
    fs::remove_all(root_ / "out");
    const fs::path dir = folder("out", c.folder_mode);
    write_file(secret, "the user's secret");
    const fs::path at = dir / "report.json";
    c.plant(at);
    in_child([&] {
      const auto written = write_named_output(at, "{\"report\":1}\n", uses::kUserOutput);
      if (c.refusal) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().error.full_text(), c.refusal);
      } else {
        ASSERT_TRUE(written) << written.error().error.full_text();
      }
    });
    EXPECT_EQ(read_file(secret), "the user's secret");
    if (!c.refusal) {
      // Read only once it is a regular file: a FIFO still at the name would hold the read open
      // with no deadline.
      const fs::file_status found = fs::symlink_status(at);
      EXPECT_TRUE(fs::is_regular_file(found)) << "the name still holds what was planted there";
      if (fs::is_regular_file(found)) {
        EXPECT_EQ(read_file(at), "{\"report\":1}\n");
      }
    }
    // Nothing is left beside the name.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) entries += entry.path() != at;
    EXPECT_EQ(entries, 0u);
  }
}

TEST_F(FileDoor, AUserNamedOutputFollowsTheUsersOwnLinkAndKeepsTheUsersOwnFile) {
  const fs::path dir = folder("home", 0700);
  const fs::path target = dir / "real.json";
  write_file(target, "old content that is longer");
  ::chmod(target.c_str(), 0600);
  fs::create_symlink("real.json", dir / "link.json");
  struct stat before {};
  ::stat(target.c_str(), &before);
  ASSERT_TRUE(write_named_output(dir / "link.json", "new", uses::kUserOutput));
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_file(target), "new");
  struct stat after {};
  ::stat(target.c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino) << "the new content was moved onto the user's file";
  EXPECT_EQ(after.st_mode & 07777, 0600u) << "the user's file keeps its mode";
  // A new file is as open as the user's umask lets it be.
  const mode_t umask_before = ::umask(027);
  const auto made = write_named_output(dir / "new.json", "made", uses::kUserOutput);
  ::umask(umask_before);
  ASSERT_TRUE(made) << made.error().error.full_text();
  EXPECT_EQ(mode_of(dir / "new.json"), 0640u);
  // A link of the user's own into a folder others may write is followed to it, and there the
  // output is made beside its name.
  const fs::path shared = folder("shared", 0777);
  fs::create_symlink(root_ / "secret", shared / "out.json");
  write_file(root_ / "secret", "the user's secret");
  fs::create_symlink(shared / "out.json", dir / "via.json");
  ASSERT_TRUE(write_named_output(dir / "via.json", "mine", uses::kUserOutput));
  EXPECT_EQ(read_file(root_ / "secret"), "the user's secret");
  EXPECT_EQ(read_file(shared / "out.json"), "mine");
}

// A folder below one others may write (without the sticky bit) can be renamed away by them: it
// is no folder of the user's alone.
TEST_F(FileDoor, AUserNamedOutputBelowALooseFolderIsMadeBesideItsName) {
  const fs::path above = folder("open", 0777);
  const fs::path dir = above / "mine";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  write_file(root_ / "secret", "the user's secret");
  fs::create_symlink(root_ / "secret", dir / "perf.json");
  ASSERT_TRUE(write_named_output(dir / "perf.json", "report", uses::kUserOutput));
  EXPECT_EQ(read_file(root_ / "secret"), "the user's secret");
  EXPECT_EQ(read_file(dir / "perf.json"), "report");
}

// A write killed midway (here by the file size limit, SIGXFSZ) leaves the user's earlier file
// whole, never emptied or cut; what the killed run left beside it is removed by the next write
// into that folder, while a temporary of a run still going is left alone.
TEST_F(FileDoor, AUserNamedOutputKilledMidwayLeavesTheEarlierFileWhole) {
  struct Case {
    const char* what;
    mode_t folder_mode;
    bool through_link;  // the name is a link of the user's to the file
  };
  const std::vector<Case> cases{
      {"own folder", 0755, false},
      {"own folder, through the user's link", 0700, true},
      {"folder others may write", 01777, false},
  };
  const std::string earlier = "the earlier save, whole\n";
  const std::string big(4 << 20, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "out");
    const fs::path dir = folder("out", c.folder_mode);
    const fs::path file = dir / "report.bin";
    write_file(file, earlier);
    ::chmod(file.c_str(), 0640);
    const fs::path named = c.through_link ? dir / "shortcut" : file;
    if (c.through_link) fs::create_symlink("report.bin", named);
    // A live run's temporary (this test's own process) beside it.
    const std::string live =
        ".report.bin." + std::to_string(::getpid()) + "." + std::string(32, 'a') + ".part";
    write_file(dir / live, "a write under way");

    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit limit{1 << 20, 1 << 20};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      (void)write_named_output(named, big, uses::kUserOutput);
      ::_exit(0);
    }
    const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(20));
    ASSERT_EQ(end.signal, std::optional<int>(SIGXFSZ)) << korvel::testing::describe(end);
    EXPECT_EQ(read_file(file), earlier);
    EXPECT_EQ(mode_of(file), 0640u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".report.bin." + std::to_string(pid) + "-")) left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u) << "the killed run's temporary, named for its run";

    ASSERT_TRUE(write_named_output(named, "the next save", uses::kUserOutput));
    EXPECT_EQ(read_file(file), "the next save");
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_FALSE(fs::exists(dir / left.front())) << "an ended run's temporary is swept";
    EXPECT_EQ(read_file(dir / live), "a write under way") << "a live run's is not";
  }
}

// The same for a folder's whole-file replacement (staged clipboard files, the file manager's
// action entries): the temporary a killed run left says its run, and the next replacement in that
// folder removes it; one of a live run, or a name of another form, stays.
TEST_F(FileDoor, AReplacementKilledMidwayLeavesATemporaryTheNextOneSweeps) {
  const fs::path dir = folder("private", 0700);
  auto opened = Folder::open(dir, uses::kClipboardFolder);
  ASSERT_TRUE(opened) << opened.error().full_text();
  const Name name = *Name::of("shot.png");
  ASSERT_TRUE(opened->replace(name, "the first", uses::kStagedClipboardFile));
  const std::string live =
      ".shot.png." + std::to_string(::getpid()) + "." + std::string(32, 'b') + ".tmp";
  const std::string other_form = ".shot.png." + std::string(32, 'c') + ".tmp";
  write_file(dir / live, "a write under way");
  write_file(dir / other_form, "not a run's");

  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)opened->replace(name, std::string(4 << 20, 'x'), uses::kStagedClipboardFile);
    ::_exit(0);
  }
  const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(20));
  ASSERT_EQ(end.signal, std::optional<int>(SIGXFSZ)) << korvel::testing::describe(end);
  EXPECT_EQ(read_file(dir / "shot.png"), "the first");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string entry_name = entry.path().filename().string();
    if (entry_name.starts_with(".shot.png." + std::to_string(pid) + "-"))
      left.push_back(entry_name);
  }
  ASSERT_EQ(left.size(), 1u) << "the killed run's temporary, named for its run";

  ASSERT_TRUE(opened->replace(name, "the second", uses::kStagedClipboardFile));
  EXPECT_EQ(read_file(dir / "shot.png"), "the second");
  EXPECT_FALSE(fs::exists(dir / left.front()));
  EXPECT_EQ(read_file(dir / live), "a write under way");
  EXPECT_EQ(read_file(dir / other_form), "not a run's");
}

}  // namespace
}  // namespace korvel::files
