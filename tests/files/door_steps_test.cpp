// The door's steps between a look and a use, and the steps that make a change last, met where
// their one-line fault would show: a folder of a tree swapped in after it was emptied stays; a
// folder made is synced in its parent before it is answered; a folder on the walk's way swapped for
// a link between its look and its open is not walked through; a store's file swapped for a link
// after it was reached is not read through it; a new output file is made new, never through a
// link nor over a file there; a named output made ready judges its name again before it takes it;
// a store's folders get their mode whatever the umask.
//
// The swaps and the syncs are seen through the system's calls themselves: this program defines
// the calls the door makes (the door's library is linked into it, so that its calls reach these),
// each passing to the system's own call and, while a case arms it, doing what the case asks just
// before or after it. What a call does between a look and a use is the one place a swap by
// another program could land; here it lands there every time.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/files/bounded_read.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_removal.h"
#include "core/files/named_output.h"
#include "core/files/output_file.h"
#include "core/files/store.h"
#include "tests/files/door_fixture.h"

namespace {

// What the calls below do while a case arms them: one test at a time runs in this program, so
// one set of hooks is enough. Guarded, as a call may come from any thread of the door.
struct Hooks {
  std::mutex guard;
  // Called with the name a call opens or removes, before (opens) or after (removals) it.
  std::function<void(const char* name)> before_open;
  std::function<void(const char* name)> after_unlink;
  // The folders made and the descriptors synced, in their order, by (device, inode).
  bool recording = false;
  std::vector<std::pair<char, std::pair<dev_t, ino_t>>> steps;
};

Hooks& hooks() {
  static Hooks the_hooks;
  return the_hooks;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::optional<std::pair<dev_t, ino_t>> identity_of_fd(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

std::optional<std::pair<dev_t, ino_t>> identity_of_path(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

void record(char step, std::optional<std::pair<dev_t, ino_t>> of) {
  Hooks& h = hooks();
  std::lock_guard lock(h.guard);
  if (h.recording && of) h.steps.emplace_back(step, *of);
}

void opening(const char* name) {
  std::function<void(const char*)> hook;
  {
    std::lock_guard lock(hooks().guard);
    hook = hooks().before_open;
  }
  if (hook) hook(name);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  opening(path);
  return real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  opening(path);
  return real<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

int unlinkat(int dir, const char* path, int flags) {
  const int done = real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
  std::function<void(const char*)> hook;
  {
    std::lock_guard lock(hooks().guard);
    hook = hooks().after_unlink;
  }
  if (done == 0 && hook) hook(path);
  return done;
}

int mkdirat(int dir, const char* path, mode_t mode) {
  const int done = real<int (*)(int, const char*, mode_t)>("mkdirat")(dir, path, mode);
  if (done == 0) record('m', identity_of_fd(dir));
  return done;
}

int mkdir(const char* path, mode_t mode) {
  const int done = real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
  if (done == 0) {
    record('m', identity_of_path(std::filesystem::path(path).parent_path().string()));
  }
  return done;
}

int fsync(int fd) {
  record('s', identity_of_fd(fd));
  return real<int (*)(int)>("fsync")(fd);
}

}  // extern "C"

namespace korvel::files {
namespace {

using namespace door_testing;

class DoorSteps : public DoorFolderTest {
 protected:
  void TearDown() override {
    {
      std::lock_guard lock(hooks().guard);
      hooks().before_open = nullptr;
      hooks().after_unlink = nullptr;
      hooks().recording = false;
      hooks().steps.clear();
    }
    DoorFolderTest::TearDown();
  }

  // How many folders were made while `step` ran, and how many of them were not synced in their
  // parent after they were made.
  struct Made {
    int folders = 0;
    int unsynced = 0;
  };
  static Made folders_made(const std::function<void()>& step) {
    {
      std::lock_guard lock(hooks().guard);
      hooks().steps.clear();
      hooks().recording = true;
    }
    step();
    std::lock_guard lock(hooks().guard);
    hooks().recording = false;
    Made made;
    const auto& steps = hooks().steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].first != 'm') continue;
      ++made.folders;
      bool synced = false;
      for (std::size_t j = i + 1; j < steps.size() && !synced; ++j) {
        synced = steps[j].first == 's' && steps[j].second == steps[i].second;
      }
      if (!synced) ++made.unsynced;
    }
    return made;
  }
};

// A folder of a tree that was emptied and then swapped for another (here an empty folder of the
// user's, which a removal would take), the tree's own or one within it, is not removed: the tree's
// removal stops in words.
TEST_F(DoorSteps, AFolderSwappedInAfterItWasEmptiedIsNotRemoved) {
  const auto parent = Folder::open(root_, uses::kPrivateTempFolder);
  ASSERT_TRUE(parent) << parent.error().full_text();
  for (const char* swapped : {"tree/inner", "tree"}) {
    SCOPED_TRACE(swapped);
    const fs::path at = root_ / swapped;
    folder(swapped, 0700);
    write_file(at / "last", "");
    {
      std::lock_guard lock(hooks().guard);
      hooks().after_unlink = [&](const char* name) {
        if (std::string(name) != "last") return;
        hooks().after_unlink = nullptr;
        fs::rename(at, root_ / "emptied");
        fs::create_directory(at);
      };
    }
    const auto removed = remove_folder_tree(*parent, *Name::of("tree"), uses::kPrivateTempFolder,
                                            {.depth = 2, .entries = 16});
    ASSERT_FALSE(removed) << "the swapped-in folder was removed";
    EXPECT_NE(removed.error().full_text().find("no longer the folder that was emptied"),
              std::string::npos)
        << removed.error().full_text();
    EXPECT_TRUE(fs::is_directory(at));
    fs::remove_all(root_ / "tree");
    fs::remove_all(root_ / "emptied");
  }
}

// Every folder the door makes is an entry of its parent, synced there before the call answers: a
// subfolder, the folders a walk makes on its way, a store's folders.
TEST_F(DoorSteps, AFolderMadeIsSyncedInItsParentBeforeItIsAnswered) {
  const auto base = Folder::open(root_, uses::kPrivateTempFolder);
  ASSERT_TRUE(base) << base.error().full_text();
  const struct {
    const char* what;
    std::function<void()> step;
    int folders;
  } cases[] = {
      {"a subfolder",
       [&] { ASSERT_TRUE(base->subfolder(*Name::of("sub"), uses::kPrivateTempFolder)); }, 1},
      {"a new subfolder",
       [&] { ASSERT_TRUE(base->create_subfolder(*Name::of("new"), uses::kPrivateTempFolder)); }, 1},
      {"a walk's folders",
       [&] { ASSERT_TRUE(Folder::open(root_ / "a" / "b" / "c", uses::kPrivateTempFolder)); }, 3},
      {"a store's folders",
       [&] { ASSERT_TRUE(make_store_folders(root_ / "s" / "t", FileAccess::owner_only)); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Made made = folders_made(c.step);
    EXPECT_EQ(made.folders, c.folders);
    EXPECT_EQ(made.unsynced, 0) << "a made folder's parent was not synced";
  }
}

// A folder on the way swapped for a link between the walk's look at it and its open (here a link
// to the very folder, moved, so that what is opened through it would pass for what was seen) is
// refused: the walk opens no folder through a link.
TEST_F(DoorSteps, AFolderOfTheWaySwappedForALinkIsNotWalkedThrough) {
  const fs::path swapped = folder("swapped", 0700);
  {
    std::lock_guard lock(hooks().guard);
    hooks().before_open = [&](const char* name) {
      if (std::string(name) != "swapped") return;
      hooks().before_open = nullptr;
      fs::rename(swapped, root_ / "moved");
      fs::create_directory_symlink("moved", swapped);
    };
  }
  const auto opened = Folder::open(swapped / "inner", uses::kPrivateTempFolder);
  ASSERT_FALSE(opened) << "walked through the link";
  // The system's words of a link opened as a folder it may not go through.
  EXPECT_EQ(opened.error().full_text(),
            (swapped / "inner").string() + ": Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(root_ / "moved" / "inner"));
}

// A store's file swapped for a link after its place was reached is not read through the link:
// the secret it leads to stays unread.
TEST_F(DoorSteps, AStoresFileSwappedForALinkIsNotReadThroughIt) {
  const fs::path mine = folder("mine", 0700);
  write_file(mine / "store.toml", "the store");
  write_file(mine / "secret", "the user's secret");
  ASSERT_EQ(::chmod((mine / "store.toml").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((mine / "secret").c_str(), 0600), 0);
  const std::string store = (mine / "store.toml").string();
  {
    std::lock_guard lock(hooks().guard);
    hooks().before_open = [&](const char* name) {
      if (store != name) return;
      hooks().before_open = nullptr;
      fs::rename(mine / "store.toml", mine / "aside");
      fs::create_symlink(mine / "secret", mine / "store.toml");
    };
  }
  const auto read =
      read_bounded_file(mine / "store.toml", 1024, ReadBytes::utf8, ReadFrom::own_account);
  ASSERT_FALSE(read) << "read through the link: " << (*read ? **read : "nothing");
  EXPECT_EQ(read.error().error.full_text(), store + " became a symbolic link while it was read");
}

// A new output file is made new: a link at its name is not followed to make its target, and a
// file there is opened as it is, its mode kept.
TEST_F(DoorSteps, ANewOutputFileIsMadeNeverThroughALinkNorOverAFile) {
  const fs::path mine = folder("mine", 0700);
  fs::create_symlink(mine / "target", mine / "log");
  EXPECT_FALSE(open_output_file(mine / "log", OutputStart::at_end, FileAccess::owner_only));
  EXPECT_FALSE(fs::exists(fs::symlink_status(mine / "target"))) << "made through the link";
  write_file(mine / "kept", "kept\n");
  ASSERT_EQ(::chmod((mine / "kept").c_str(), 0640), 0);
  const auto opened = open_output_file(mine / "kept", OutputStart::at_end, FileAccess::owner_only);
  ASSERT_TRUE(opened);
  struct stat info;
  ASSERT_EQ(::stat((mine / "kept").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(mine / "kept"), "kept\n");
}

// A named output made ready before its bytes are known judges the name again before it takes it:
// another account's file put there since, in a folder others may write, stays, and nothing is
// written; an output dropped unfinished leaves nothing beside the name.
TEST_F(DoorSteps, AnOutputMadeReadyJudgesTheNameAgainAndLeavesNothingWhenDropped) {
  const fs::path shared = folder("shared", 01777);
  {
    auto dropped = prepare_named_output(shared / "report.json", uses::kUserOutput);
    ASSERT_TRUE(dropped) << dropped.error().error.full_text();
  }
  EXPECT_EQ(fs::directory_iterator(shared), fs::directory_iterator()) << "a part was left";
  if (!may_give_away()) return;
  auto prepared = prepare_named_output(shared / "report.json", uses::kUserOutput);
  ASSERT_TRUE(prepared) << prepared.error().error.full_text();
  write_file(shared / "report.json", "theirs");
  give_away(shared / "report.json");
  const auto finished = prepared->finish("the report\n");
  ASSERT_FALSE(finished) << "another account's file was replaced";
  EXPECT_EQ(finished.error().error.full_text(),
            "it belongs to another user (uid 65534), in a folder others may write; nothing was "
            "written");
  EXPECT_EQ(read_file(shared / "report.json"), "theirs");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shared)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"report.json"});
}

// A store's folders get the access they were made for whatever the umask took away: the store's
// own folder owner-only, those above it open to reading by all.
TEST_F(DoorSteps, AStoresFoldersGetTheirModeWhateverTheUmask) {
  in_child([&] {
    ::umask(0277);
    ASSERT_TRUE(make_store_folders(root_ / "above" / "store", FileAccess::owner_only));
    struct stat info;
    ASSERT_EQ(::stat((root_ / "above" / "store").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((root_ / "above").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
  });
}

}  // namespace
}  // namespace korvel::files
