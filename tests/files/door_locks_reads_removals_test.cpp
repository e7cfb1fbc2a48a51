// The door's lock, its removals and its reads of a path whose links are followed in the user's
// own folders only, met by what another account (uid 65534) or a swap can leave there: each is
// refused in words, nothing read or removed through it, and the user's own files used as before.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_lock.h"
#include "core/files/folder_removal.h"
#include "core/files/named_output.h"
#include "core/files/open_file.h"
#include "core/files/removal_at_signal.h"
#include "core/files/settings_lock.h"
#include "tests/files/door_fixture.h"

namespace korvel::files {
namespace {

using namespace door_testing;

class DoorOperations : public DoorFolderTest {};

std::string text_of(const Result<OpenFile>& opened) {
  if (!opened) return "refused: " + opened.error().full_text();
  auto whole = opened->read_window(0, 1024);
  return whole ? *whole : "unread: " + whole.error().full_text();
}

// The user's own link, and a chain of them, is followed; a link in a folder another account may
// change (at the end of the chain or in its middle) is not, and the secret it leads to is unread.
TEST_F(DoorOperations, ANamedFilesLinksAreFollowedInTheUsersOwnFoldersAlone) {
  const fs::path mine = folder("mine", 0700);
  const fs::path loose = folder("loose", 0777);
  const fs::path secret = mine / "secret.txt";
  write_file(secret, "the user's secret");
  fs::create_symlink(secret, mine / "own-link");
  fs::create_symlink(mine / "own-link", mine / "own-chain");
  fs::create_symlink(secret, loose / "planted");
  fs::create_symlink(loose / "planted", mine / "through-theirs");
  const std::string not_followed =
      "is a symbolic link in a folder another account may change, which is not followed";
  const struct {
    fs::path named;
    std::string answer;
  } cases[] = {
      {secret, "the user's secret"},
      {mine / "own-link", "the user's secret"},
      {mine / "own-chain", "the user's secret"},
      {loose / "planted", "refused: " + (loose / "planted").string() + " " + not_followed},
      {mine / "through-theirs", "refused: " + (loose / "planted").string() + " " + not_followed},
  };
  for (const FileUse& use : {uses::kReportAttachment, uses::kPickedDeviceFile}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(use.purpose) + ": " + c.named.string());
      EXPECT_EQ(text_of(open_named_file(c.named, use)), c.answer);
    }
  }
  // A FIFO is refused at once, wherever it is.
  ASSERT_EQ(::mkfifo((mine / "fifo").c_str(), 0600), 0);
  in_child([&] {
    EXPECT_EQ(text_of(open_named_file(mine / "fifo", uses::kHookTranscript)),
              "refused: " + (mine / "fifo").string() + " is not a regular file: it is a FIFO");
  });
  if (may_give_away()) {
    // An agent's transcript is the user's: another account's is not read.
    const fs::path theirs = mine / "theirs.jsonl";
    write_file(theirs, "{}\n");
    ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    EXPECT_NE(text_of(open_named_file(theirs, uses::kHookTranscript))
                  .find("belongs to another user (uid 65534)"),
              std::string::npos);
  }
}

// A link in the folder part of a named path is followed only from the user's own folders, for
// reads and writes alike: one another account planted in a folder others may write (or that
// leads through such a folder) is refused, and the user's private file is neither read nor
// written; the user's own link to a folder (a dotfiles manager's) is followed as before.
TEST_F(DoorOperations, ALinkInTheFolderPartIsFollowedInTheUsersOwnFoldersAlone) {
  const fs::path mine = folder("mine", 0700);
  const fs::path loose = folder("loose", 0777);
  const fs::path kept = folder("kept", 0700);
  write_file(mine / "b.txt", "the user's own");
  fs::create_symlink(mine, loose / "dirlink");
  fs::create_symlink(kept, mine / "dotfiles");
  fs::create_symlink(loose / "dirlink", mine / "through-theirs");
  if (may_give_away()) {
    ASSERT_EQ(::lchown((loose / "dirlink").c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chown(loose.c_str(), kOther, kOther), 0);
  }
  const std::string not_followed =
      (loose / "dirlink").string() +
      " is a symbolic link in a folder another account may change, which is not followed";
  const struct {
    const char* what;
    fs::path folder;  // the folder part as named
    bool followed;
  } cases[] = {
      {"another account's link in a loose folder", loose / "dirlink", false},
      {"the user's link through theirs", mine / "through-theirs", false},
      {"the user's own link to the user's folder", mine / "dotfiles", true},
      {"a link of the user's under another's link", loose / "dirlink" / "dotfiles", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(kept / "b.txt", "kept");
    const fs::path named = c.folder / "b.txt";
    const std::string was = c.followed ? "kept" : "the user's own";
    const fs::path where = c.followed ? kept / "b.txt" : mine / "b.txt";
    for (const FileUse& use : {uses::kReportAttachment, uses::kUploadSource}) {
      SCOPED_TRACE(use.purpose);
      EXPECT_EQ(text_of(open_named_file(named, use)),
                c.followed ? was : "refused: " + not_followed);
    }
    const auto output = write_named_output(named, "written", uses::kUserOutput);
    const auto kept_file =
        replace_kept_file(named, "written", uses::kUsersSettingsFolder, uses::kLinkHandlerEntry);
    for (const auto* written : {&output, &kept_file}) {
      if (c.followed) {
        EXPECT_TRUE(*written) << written->error().error.full_text();
      } else {
        ASSERT_FALSE(*written);
        EXPECT_EQ(written->error().error.full_text(), not_followed + "; nothing was written");
      }
    }
    EXPECT_EQ(read_file(where), c.followed ? "written" : was);
    EXPECT_EQ(read_file(mine / "b.txt"), "the user's own");
  }
}

// A file the user keeps among the user's settings is written only where nobody else may change
// the folder that holds it: another account's folder, or one others may write, is refused with
// its link not followed, and the user's file it leads to is unchanged.
TEST_F(DoorOperations, AKeptFileIsRefusedInAFolderAnotherAccountMayChange) {
  if (!may_give_away()) GTEST_SKIP() << "giving a folder to another account needs root";
  const fs::path mine = folder("mine", 0700);
  write_file(mine / "target", "the user's own");
  const fs::path theirs = folder("theirs", 0755);
  const fs::path loose = folder("loose", 0777);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  const struct {
    fs::path folder;
    std::string words;
  } cases[] = {
      {theirs, theirs.string() + " belongs to another user (uid 65534)"},
      {loose, loose.string() + " is writable by group or others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    fs::create_symlink(mine / "target", c.folder / "entry.desktop");
    const auto written = replace_kept_file(c.folder / "entry.desktop", "[Desktop Entry]\n",
                                           uses::kUsersSettingsFolder, uses::kLinkHandlerEntry);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().error.full_text().find(c.words), std::string::npos)
        << written.error().error.full_text();
    EXPECT_EQ(read_file(mine / "target"), "the user's own");
    EXPECT_TRUE(fs::is_symlink(c.folder / "entry.desktop"));
  }
  // The user's own link (a dotfiles manager's) in the user's own folder is written through.
  fs::create_symlink(mine / "target", mine / "entry.desktop");
  ASSERT_TRUE(replace_kept_file(mine / "entry.desktop", "[Desktop Entry]\n",
                                uses::kUsersSettingsFolder, uses::kLinkHandlerEntry));
  EXPECT_EQ(read_file(mine / "target"), "[Desktop Entry]\n");
  EXPECT_TRUE(fs::is_symlink(mine / "entry.desktop"));
}

TEST_F(DoorOperations, AFoldersLockIsHeldByOneHolderAtATime) {
  const fs::path dir = folder("node", 0700);
  auto first = try_lock_folder(*Folder::open(dir, uses::kNodeFolderHeld));
  ASSERT_TRUE(first) << first.error().full_text();
  ASSERT_TRUE(*first);
  auto second = try_lock_folder(*Folder::open(dir, uses::kNodeFolderHeld));
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "two holders at once";
  first->reset();
  auto third = try_lock_folder(*Folder::open(dir, uses::kNodeFolderHeld));
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third) << "the lock outlived its holder";
  // The lock is taken on a folder found, never made for it, and one others may write is refused
  // before it is held.
  EXPECT_FALSE(Folder::open(root_ / "missing", uses::kNodeFolderHeld));
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  const auto loose = Folder::open(folder("loose", 0777), uses::kNodeFolderHeld);
  ASSERT_FALSE(loose);
  EXPECT_NE(loose.error().full_text().find("is writable by group or others"), std::string::npos);
}

// The lock here rides the folder's own descriptor: the folder holds nothing more while it is held
// and after, the name another system's lock file would take included.
TEST_F(DoorOperations, AFoldersLockAddsNothingToTheFolder) {
  const fs::path dir = folder("held", 0700);
  {
    auto held = try_lock_folder(*Folder::open(dir, uses::kNodeFolderHeld));
    ASSERT_TRUE(held && *held);
    EXPECT_TRUE(fs::is_empty(dir));
  }
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(fs::exists(dir / kFolderLockFileName));
}

// The settings lock is taken in a folder the stores' walk took and opened beneath it: a folder
// others may write, or another account's link on the way, gets no lock file and no folder made
// there or where the link leads; a link or a FIFO at the lock's own name is not taken, nor is the
// link's target made.
TEST_F(DoorOperations, TheSettingsLockIsTakenBeneathTheWalkedFolderAndNeverThroughALink) {
  const fs::path mine = folder("mine", 0700);
  const fs::path loose = folder("loose", 0777);
  const fs::path target = folder("target", 0700);
  const fs::path at_link = folder("mine/at-link", 0700);
  fs::create_symlink(mine / "made-through-the-link", at_link / kSettingsLockName);
  const fs::path at_fifo = folder("mine/at-fifo", 0700);
  ASSERT_EQ(::mkfifo((at_fifo / kSettingsLockName).c_str(), 0600), 0);
  fs::create_symlink(target, loose / "planted");
  const std::string lock = std::string("/") + kSettingsLockName;
  const struct {
    const char* what;
    fs::path folder;
    std::string refusal;  // empty: taken
  } cases[] = {
      {"the user's own folder, made", mine / "korvel", ""},
      {"a link at the lock's name", at_link,
       "locking " + (at_link / kSettingsLockName).string() +
           ": Too many levels of symbolic links (os error 40)"},
      {"a FIFO at the lock's name", at_fifo,
       "locking " + (at_fifo / kSettingsLockName).string() + ": it is a FIFO"},
      {"a folder others may write", loose, loose.string() + " is writable by group or others"},
      {"a folder to make in a folder others may write", loose / "korvel",
       "creating " + (loose / "korvel").string() + ": " + loose.string() +
           " is a folder another account may change"},
      {"a link in a folder others may write", loose / "planted" / "korvel",
       (loose / "planted").string() +
           " is a symbolic link in a folder another account may change, which is not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_child([&] {
      auto held = try_lock_settings_folder(c.folder);
      if (c.refusal.empty()) {
        ASSERT_TRUE(held) << held.error().full_text();
        EXPECT_TRUE(*held);
        struct stat info;
        ASSERT_EQ(::lstat((c.folder / kSettingsLockName).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
      } else {
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().full_text().rfind(c.refusal, 0), 0u) << held.error().full_text();
      }
    });
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(mine / "made-through-the-link")));
  EXPECT_EQ(fs::directory_iterator(target), fs::directory_iterator());
  std::vector<std::string> in_loose;
  for (const auto& entry : fs::directory_iterator(loose)) {
    in_loose.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(in_loose, std::vector<std::string>{"planted"});
}

TEST_F(DoorOperations, AFolderIsRemovedWithItsFilesOnlyWhenItIsTheOneItsUseAllows) {
  const fs::path kept = folder("kept", 0700);
  write_file(kept / "pairing-code", "the code");
  const struct {
    const char* what;
    std::function<fs::path()> plant;
    const char* refusal;  // none: removed
  } cases[] = {
      {"the folder made, with its files",
       [&] {
         const fs::path made = folder("made", 0700);
         write_file(made / "pairing-code", "ABCDE");
         write_file(made / ".hidden", "");
         return made;
       },
       nullptr},
      {"nothing there", [&] { return root_ / "none"; }, nullptr},
      {"a link to a folder of the user's",
       [&] {
         fs::create_symlink(kept, root_ / "link");
         return root_ / "link";
       },
       "is a symbolic link, which is not followed"},
      {"a folder others may write",
       [&] {
         const fs::path loose = folder("loose", 0777);
         write_file(loose / "theirs", "");
         return loose;
       },
       "is writable by group or others"},
      {"a folder within it",
       [&] {
         const fs::path deep = folder("deep", 0700);
         fs::create_directory(deep / "inner");
         return deep;
       },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = c.plant();
    const auto removed = remove_folder_and_files(at, uses::kPrivateTempFolder);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(removed) << removed.error().full_text();
      EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
    } else {
      ASSERT_FALSE(removed);
      EXPECT_NE(removed.error().full_text().find("removing " + at.string()), std::string::npos);
      EXPECT_NE(removed.error().full_text().find(c.refusal), std::string::npos)
          << removed.error().full_text();
      EXPECT_TRUE(fs::exists(fs::symlink_status(at)));
    }
  }
  EXPECT_EQ(read_file(kept / "pairing-code"), "the code");
  if (may_give_away()) {
    const fs::path theirs = folder("theirs", 0700);
    ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    const auto removed = remove_folder_and_files(theirs, uses::kPrivateTempFolder);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().full_text().find("belongs to another user (uid 65534)"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(theirs));
  }
}

// A tree goes with whatever the engine leaves in it (a FIFO, a socket, a link, a folder others
// may write, whose owner alone is judged within) while what a link leads to stays; a tree that is
// a link, or holds a folder of another account's, is refused before anything in it goes.
TEST_F(DoorOperations, ATreeGoesWithAllItHoldsUnlessItsOwnersAreOnesItsUseRefuses) {
  const fs::path outside = folder("outside", 0700);
  write_file(outside / "secret", "the secret");
  const auto parent = Folder::open(root_, uses::kPrivateTempFolder);
  ASSERT_TRUE(parent) << parent.error().full_text();
  const auto plant_tree = [&](const char* tree) {
    const fs::path at = folder(tree, 0700);
    folder(std::string(tree) + "/open", 0777);
    write_file(at / "open" / "file", "");
    EXPECT_EQ(::mkfifo((at / "fifo").c_str(), 0600), 0);
    fs::create_symlink(outside / "secret", at / "open" / "link");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (at / "socket").string();
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(listening);
    return at;
  };
  // Each case plants "tree" and answers the folder that holds what it planted.
  const struct {
    const char* what;
    std::function<fs::path()> plant;
    std::string refusal;  // empty: removed
  } cases[] = {
      {"a tree of every kind", [&] { return plant_tree("tree"); }, ""},
      {"a link to a tree",
       [&] {
         const fs::path elsewhere = plant_tree("elsewhere");
         fs::create_symlink(elsewhere, root_ / "tree");
         return elsewhere;
       },
       (root_ / "tree").string() + " is a symbolic link, which is not followed"},
      {"a folder within of another account's",
       [&] {
         const fs::path tree = plant_tree("tree");
         give_away(tree / "open");
         return tree;
       },
       (root_ / "tree" / "open").string() +
           " belongs to another user (uid 65534), so that user could have chosen its content; "
           "nothing was removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.what == cases[2].what && !may_give_away()) continue;
    const fs::path planted = c.plant();
    const auto removed = remove_folder_tree(*parent, *Name::of("tree"), uses::kPrivateTempFolder,
                                            {.depth = 2, .entries = 16});
    if (c.refusal.empty()) {
      EXPECT_TRUE(removed) << removed.error().full_text();
      EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree")));
    } else {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().full_text().rfind(
                    "removing " + (root_ / "tree").string() + ": " + c.refusal, 0),
                0u)
          << removed.error().full_text();
      for (const char* entry : {"open/file", "open/link", "fifo", "socket"}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(planted / entry))) << entry;
      }
      fs::remove_all(root_ / "tree");
    }
    EXPECT_EQ(read_file(outside / "secret"), "the secret");
  }
}

// A file removed by its name goes from a folder its use allows; one that is not there, or whose
// folder is not, is nothing to remove; a folder of another account's, or one it may write, keeps
// the file and names why.
TEST_F(DoorOperations, AFileIsRemovedByItsNameOnlyFromAFolderItsUseAllows) {
  const fs::path own = folder("own", 0700);
  write_file(own / "unit", "x");
  ASSERT_TRUE(remove_named_file(own / "unit", uses::kServiceUnitFolder));
  EXPECT_FALSE(fs::exists(own / "unit"));
  EXPECT_TRUE(remove_named_file(own / "unit", uses::kServiceUnitFolder)) << "already gone";
  EXPECT_TRUE(remove_named_file(root_ / "none" / "unit", uses::kServiceUnitFolder));
  EXPECT_FALSE(fs::exists(root_ / "none")) << "a missing folder is not made to remove nothing";

  const fs::path loose = folder("loose", 0777);
  write_file(loose / "unit", "x");
  const auto refused = remove_named_file(loose / "unit", uses::kServiceUnitFolder);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find("is writable by group or others"), std::string::npos)
      << refused.error().full_text();
  EXPECT_TRUE(fs::exists(loose / "unit"));
  // The folder of units kept as the user's own link is followed; the same link in a folder
  // others may write is not.
  fs::create_directory_symlink(own, root_ / "link");
  write_file(own / "gone", "x");
  EXPECT_TRUE(remove_named_file(root_ / "link" / "gone", uses::kServiceUnitFolder));
  EXPECT_FALSE(fs::exists(own / "gone"));
  EXPECT_TRUE(fs::is_symlink(root_ / "link"));
  fs::create_directory_symlink(own, loose / "link");
  write_file(own / "kept", "x");
  EXPECT_FALSE(remove_named_file(loose / "link" / "kept", uses::kServiceUnitFolder));
  EXPECT_TRUE(fs::exists(own / "kept"));
  if (may_give_away()) {
    const fs::path theirs = folder("theirs", 0755);
    write_file(theirs / "unit", "x");
    ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    const auto removed = remove_named_file(theirs / "unit", uses::kServiceUnitFolder);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().full_text().find("belongs to another user (uid 65534)"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(theirs / "unit"));
  }
}

// The removal a signal handler makes is beneath the folder opened at the start: a folder swapped
// in at its path keeps its file.
TEST_F(DoorOperations, ARemovalAtASignalIsBeneathTheFolderOpenedFirst) {
  const fs::path stage = folder("stage", 0700);
  write_file(stage / "korveld.new", "half");
  auto opened = Folder::open(stage, uses::kPrivateTempFolder);
  ASSERT_TRUE(opened);
  fs::rename(stage, root_ / "moved");
  folder("stage", 0700);
  write_file(stage / "korveld.new", "another's");
  RemovalAtSignal removal;
  ASSERT_TRUE(removal.set(*opened, *Name::of("korveld.new")));
  removal.remove_now();
  EXPECT_FALSE(fs::exists(root_ / "moved" / "korveld.new"));
  EXPECT_EQ(read_file(stage / "korveld.new"), "another's");
}

// The name kept for the end is bounded in the system's own units: the longest a folder holds is
// kept and removed, one unit more is refused with nothing recorded.
TEST_F(DoorOperations, ARemovalAtTheEndKeepsANameUpToTheSystemsLongest) {
  const fs::path stage = folder("stage", 0700);
  auto opened = Folder::open(stage, uses::kPrivateTempFolder);
  ASSERT_TRUE(opened);
  struct Case {
    std::size_t units;
    bool kept;
  };
  for (const Case c : {Case{1, true}, Case{RemovalAtSignal::kNameUnits, true},
                       Case{RemovalAtSignal::kNameUnits + 1, false}}) {
    SCOPED_TRACE(c.units);
    const std::string text(c.units, 'n');
    const auto name = Name::of(text);
    ASSERT_TRUE(name);
    if (c.kept) write_file(stage / text, "half");
    RemovalAtSignal removal;
    EXPECT_EQ(removal.set(*opened, *name), c.kept);
    removal.remove_now();
    if (c.kept) {
      EXPECT_FALSE(fs::exists(stage / text));
    }
  }
}

}  // namespace
}  // namespace korvel::files
