// What the folder and file doors promise on every system they have a body for, met through the
// doors alone (no system header): a private folder made and found the account's own, a new file
// that is never made twice, a whole replacement that leaves no temporary, renames that refuse or
// replace a held name, removals, the folder's lock and the settings lock held once, and the
// owner-only file, a bounded read, and a chain of links. The same cases run on Linux and, in the
// Windows build, under Wine.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/files/account.h"
#include "core/files/bounded_read.h"
#include "core/files/durable_copy.h"
#include "core/files/entry_status.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_lock.h"
#include "core/files/folder_removal.h"
#include "core/files/named_output.h"
#include "core/files/open_file.h"
#include "core/files/owner_only_file.h"
#include "core/files/private_path.h"
#include "core/files/settings_lock.h"
#include "core/files/store.h"
#include "core/files/store_place.h"
#include "core/files/text_file.h"
#include "tests/files/entry_kept_from_removal.h"
#include "tests/files/folder_others_may_write.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// A step that must pass, its words shown when it does not.
#define EXPECT_DONE(step)                                           \
  do {                                                              \
    auto done = (step);                                             \
    ASSERT_TRUE(done) << #step << ": " << done.error().full_text(); \
  } while (false)

Name name(const char* text) {
  return *Name::of(text);
}

// A folder of the programs' own, made fresh under the system's temporary folder for each case
// and removed with what it holds at the end.
class FolderDoorContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    place_ = fs::temp_directory_path() /
             ("korvel-door-contract-" + std::to_string(random()) + std::to_string(random()));
    auto opened = Folder::open(place_, uses::kPrivateTempFolder);
    ASSERT_TRUE(opened) << opened.error().full_text();
    folder_.emplace(std::move(*opened));
  }
  void TearDown() override {
    folder_.reset();
    std::error_code ignored;
    fs::remove_all(place_, ignored);
  }

  const Folder& folder() const { return *folder_; }

  std::string read(const char* entry) const {
    auto file = folder().open_file(name(entry), uses::kDailyLogRead);
    if (!file) return "refused: " + file.error().full_text();
    auto whole = file->read_window(0, 4096);
    return whole ? *whole : "unread: " + whole.error().full_text();
  }

  std::vector<std::string> names() const {
    auto listed = folder().list();
    EXPECT_TRUE(listed) << listed.error().full_text();
    std::vector<std::string> sorted = listed ? *listed : std::vector<std::string>();
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  fs::path place_;
  std::optional<Folder> folder_;
};

// The folder made for a private use is the account's own and nobody else may write it; a file
// made in it is too.
TEST_F(FolderDoorContract, AMadePrivateFolderAndItsNewFileAreTheAccountsAlone) {
  EXPECT_EQ(folder().status().kind, FileKind::folder);
  EXPECT_EQ(folder().status().owner, this_account());
  EXPECT_FALSE(folder().status().others_may_write);
  auto made = folder().open_file(name("token"), uses::kWatchTokenFile);
  ASSERT_TRUE(made) << made.error().full_text();
  EXPECT_EQ(made->status().kind, FileKind::regular);
  EXPECT_EQ(made->status().owner, this_account());
  EXPECT_FALSE(made->status().others_may_write);
  // Opened again by the folder's path, the same folder is found and passes its checks.
  auto again = Folder::open(place_, uses::kPrivateTempFolder);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(again->status().identity, folder().status().identity);
}

// A file made new is written and read back through its handle; a second make of the name is
// refused in words, and what the first wrote is kept.
TEST_F(FolderDoorContract, ANewFileIsMadeOnceAndReadBackWhole) {
  auto made = folder().open_file(name("token"), uses::kWatchTokenFile);
  ASSERT_TRUE(made) << made.error().full_text();
  ASSERT_TRUE(made->write("first words"));
  ASSERT_TRUE(made->sync());
  auto window = made->read_window(6, 100);
  ASSERT_TRUE(window) << window.error().full_text();
  EXPECT_EQ(*window, "words");
  ASSERT_TRUE(made->close());
  auto twice = folder().open_file(name("token"), uses::kWatchTokenFile);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().full_text(),
            (place_ / "token").string() + " is there already, and is not replaced");
  EXPECT_EQ(read("token"), "first words");
  auto status = folder().status_of(name("token"));
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->size, 11u);
}

// A whole replacement leaves the new content under the name and no temporary beside it. While a
// reader still holds the old file open, Linux replaces it all the same; Windows does where its
// renames have POSIX semantics, and elsewhere refuses in the system's words with the old file
// whole (folder.h): never a mixture, never a temporary left behind.
TEST_F(FolderDoorContract, AReplacementLeavesTheNewContentAndNoTemporary) {
  EXPECT_DONE(folder().replace(name("korveld.pid"), "100", uses::kServicePid));
  EXPECT_EQ(read("korveld.pid"), "100");
  EXPECT_DONE(folder().replace(name("korveld.pid"), "150", uses::kServicePid));
  EXPECT_EQ(read("korveld.pid"), "150");
  {
    auto reader = folder().open_file(name("korveld.pid"), uses::kDailyLogRead);
    ASSERT_TRUE(reader) << reader.error().full_text();
    auto replaced = folder().replace(name("korveld.pid"), "200", uses::kServicePid);
#ifdef _WIN32
    if (!replaced) {
      EXPECT_EQ(replaced.error().full_text().rfind(
                    "replacing " + (place_ / "korveld.pid").string() + ": ", 0),
                0u)
          << replaced.error().full_text();
      EXPECT_EQ(read("korveld.pid"), "150");
    } else {
      EXPECT_EQ(read("korveld.pid"), "200");
    }
#else
    ASSERT_TRUE(replaced) << replaced.error().full_text();
    EXPECT_EQ(read("korveld.pid"), "200");
#endif
    EXPECT_EQ(names(), std::vector<std::string>{"korveld.pid"});
  }
  // Past its bound nothing is written.
  const std::string too_long(uses::kServicePid.bound + 1, '9');
  EXPECT_FALSE(folder().replace(name("korveld.pid"), too_long, uses::kServicePid));
  EXPECT_DONE(folder().replace(name("korveld.pid"), "300", uses::kServicePid));
  EXPECT_EQ(read("korveld.pid"), "300");
  EXPECT_EQ(names(), std::vector<std::string>{"korveld.pid"});
}

// A rename that refuses a held name leaves both entries as they were; one that replaces it
// moves the content over; a link is a second name of one file; a removal takes the entry away,
// and a second one passes.
TEST_F(FolderDoorContract, RenamesRefuseOrReplaceAHeldNameAndRemovalsPass) {
  EXPECT_DONE(folder().replace(name("a"), "from a", uses::kServicePid));
  EXPECT_DONE(folder().replace(name("b"), "from b", uses::kServicePid));
  auto refused = folder().rename(name("a"), name("b"), OnNameHeld::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text().rfind("renaming " + (place_ / "a").string() + " to b: ", 0),
            0u)
      << refused.error().full_text();
  EXPECT_EQ(read("a"), "from a");
  EXPECT_EQ(read("b"), "from b");
  auto replaced = folder().rename(name("a"), name("b"), OnNameHeld::replace);
  ASSERT_TRUE(replaced) << replaced.error().full_text();
  EXPECT_EQ(read("b"), "from a");
  auto gone = folder().status_of(name("a"));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  // A second name is the same file and refuses a held name; the first name stays.
  ASSERT_TRUE(folder().link_into(name("b"), folder(), name("c")));
  const auto b = folder().status_of(name("b"));
  const auto c = folder().status_of(name("c"));
  ASSERT_TRUE(b && *b && c && *c);
  EXPECT_TRUE((*b)->identity == (*c)->identity);
  EXPECT_EQ(read("c"), "from a");
  auto held = folder().link_into(name("b"), folder(), name("c"));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().full_text().rfind("linking " + (place_ / "b").string() + " as ", 0), 0u)
      << held.error().full_text();
  ASSERT_TRUE(folder().remove(name("c")));
  ASSERT_TRUE(folder().remove(name("b")));
  EXPECT_TRUE(folder().remove(name("b")));
  EXPECT_TRUE(names().empty());
}

// A file another handle holds open (a log's writer) is removed by its name at once, on every
// system: a list no longer shows it and a new file of that name is made, while the holder goes on
// reading the removed one until it lets go, and nothing of it is left after.
TEST_F(FolderDoorContract, AFileHeldOpenLosesItsNameAtItsRemoval) {
  EXPECT_DONE(folder().replace(name("day.log"), "old lines", uses::kServicePid));
  {
    auto holder = folder().open_file(name("day.log"), uses::kDailyLogRead);
    ASSERT_TRUE(holder) << holder.error().full_text();
    auto removed = folder().remove(name("day.log"));
    ASSERT_TRUE(removed) << removed.error().full_text();
    for (const std::string& listed : names()) EXPECT_NE(listed, "day.log");
    EXPECT_DONE(folder().replace(name("day.log"), "new lines", uses::kServicePid));
    EXPECT_EQ(read("day.log"), "new lines");
    auto still = holder->read_window(0, 4096);
    ASSERT_TRUE(still) << still.error().full_text();
    EXPECT_EQ(*still, "old lines");
  }
  EXPECT_EQ(names(), std::vector<std::string>{"day.log"});
  EXPECT_EQ(read("day.log"), "new lines");
}

// A subfolder made with files in it goes whole; the folder's own lock is held once at a time.
TEST_F(FolderDoorContract, ASubfolderIsRemovedWithItsFilesAndTheLockIsHeldOnce) {
  {
    auto inner = folder().subfolder(name("inner"), uses::kPrivateTempFolder);
    ASSERT_TRUE(inner) << inner.error().full_text();
    EXPECT_DONE(inner->replace(name("one"), "1", uses::kServicePid));
    EXPECT_DONE(inner->replace(name("two"), "2", uses::kServicePid));
  }
  auto removed = remove_folder_and_files(folder(), name("inner"), uses::kPrivateTempFolder);
  ASSERT_TRUE(removed) << removed.error().full_text();
  auto there = folder().status_of(name("inner"));
  ASSERT_TRUE(there);
  EXPECT_FALSE(*there);

  auto first = try_lock_folder(*Folder::open(place_, uses::kPrivateTempFolder));
  ASSERT_TRUE(first) << first.error().full_text();
  ASSERT_TRUE(*first);
  auto second = try_lock_folder(*Folder::open(place_, uses::kPrivateTempFolder));
  ASSERT_TRUE(second) << second.error().full_text();
  EXPECT_FALSE(*second);
  first->reset();
  auto third = try_lock_folder(*Folder::open(place_, uses::kPrivateTempFolder));
  ASSERT_TRUE(third) << third.error().full_text();
  EXPECT_TRUE(*third);
}

// Every entry beneath `root` by its path from there ('/' between names), links not followed.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator at(root, error), end; !error && at != end;
       at.increment(error)) {
    entries.push_back(fs::relative(at->path(), root).generic_string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A folder beside the case's own, holding one file, removed at the case's end: what a link in a
// tree leads to.
struct OutsideFolder {
  explicit OutsideFolder(const fs::path& place) : at(place.string() + "-outside") {
    auto made = Folder::open(at, uses::kPrivateTempFolder);
    EXPECT_TRUE(made) << made.error().full_text();
    if (made) {
      EXPECT_TRUE(made->replace(name("kept"), "kept", uses::kServicePid));
    }
  }
  ~OutsideFolder() {
    std::error_code ignored;
    fs::remove_all(at, ignored);
  }
  fs::path at;
};

class FolderTreeRemoval : public FolderDoorContract {
 protected:
  // "tree" with files, folders three deep (tree/a/b/empty) and, where the system keeps links, a
  // link at tree/a/out to the outside folder: answers how many entries it holds.
  std::uint32_t make_tree(const OutsideFolder& outside) {
    auto tree = folder().subfolder(name("tree"), uses::kPrivateTempFolder);
    EXPECT_TRUE(tree) << tree.error().full_text();
    auto a = tree->subfolder(name("a"), uses::kPrivateTempFolder);
    auto b = a->subfolder(name("b"), uses::kPrivateTempFolder);
    EXPECT_TRUE(b->subfolder(name("empty"), uses::kPrivateTempFolder));
    EXPECT_TRUE(tree->replace(name("top"), "top", uses::kServicePid));
    EXPECT_TRUE(a->replace(name("one"), "one", uses::kServicePid));
    EXPECT_TRUE(b->replace(name("two"), "two", uses::kServicePid));
    std::error_code ignored;
    fs::create_directory_symlink(outside.at, place_ / "tree" / "a" / "out", ignored);
    links_made_ = fs::is_symlink(fs::symlink_status(place_ / "tree" / "a" / "out"));
    if (!kWindows) {
      EXPECT_TRUE(links_made_);
    }
    return links_made_ ? 7 : 6;
  }

  Status<> remove_tree(TreeBound bound) {
    return remove_folder_tree(folder(), name("tree"), uses::kPrivateTempFolder, bound);
  }

  bool links_made_ = false;
};

// The tree goes whole at bounds it meets exactly; a link within goes itself, and the folder it
// leads to keeps what it holds. A tree that is not there passes.
TEST_F(FolderTreeRemoval, ATreeGoesWholeAndALinkInItLeavesWhatItLeadsToAlone) {
  const OutsideFolder outside(place_);
  const std::uint32_t entries = make_tree(outside);
  EXPECT_DONE(remove_tree({.depth = 3, .entries = entries}));
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(tree_of(outside.at), std::vector<std::string>{"kept"});
  EXPECT_DONE(remove_tree({.depth = 3, .entries = entries}));
}

// A tree deeper or fuller than its bound is refused in words before anything in it goes.
TEST_F(FolderTreeRemoval, ATreePastItsBoundIsRefusedBeforeAnythingGoes) {
  const OutsideFolder outside(place_);
  const std::uint32_t entries = make_tree(outside);
  const std::vector<std::string> before = tree_of(place_);
  const std::string tree = (place_ / "tree").string();
  const struct {
    TreeBound bound;
    std::string words;
  } cases[] = {
      {{.depth = 2, .entries = entries},
       "removing " + tree + ": " + (place_ / "tree" / "a" / "b" / "empty").string() +
           " lies more than 2 folders deep within it; nothing was removed"},
      {{.depth = 3, .entries = entries - 1},
       "removing " + tree + ": it holds more than " + std::to_string(entries - 1) +
           " entries, those in its folders counted; nothing was removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    auto removed = remove_tree(c.bound);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().full_text(), c.words);
    EXPECT_EQ(tree_of(place_), before);
    EXPECT_EQ(tree_of(outside.at), std::vector<std::string>{"kept"});
  }
}

// An entry that cannot go is named, after the tree's own path; once it can, the tree goes.
TEST_F(FolderTreeRemoval, AnEntryThatCannotGoIsNamedAndTheTreeGoesOnceItCan) {
  {
    auto tree = folder().subfolder(name("tree"), uses::kPrivateTempFolder);
    ASSERT_TRUE(tree) << tree.error().full_text();
    auto inner = tree->subfolder(name("inner"), uses::kPrivateTempFolder);
    ASSERT_TRUE(inner) << inner.error().full_text();
    EXPECT_DONE(inner->replace(name("held"), "held", uses::kServicePid));
  }
  const fs::path held = place_ / "tree" / "inner" / "held";
  {
    const testing::EntryKeptFromRemoval keeper(held);
    if (!keeper.kept()) GTEST_SKIP() << "no file can be kept from its removal here";
    auto removed = remove_tree({.depth = 1, .entries = 2});
    ASSERT_FALSE(removed);
    const std::string words = removed.error().full_text();
    EXPECT_EQ(
        words.rfind("removing " + (place_ / "tree").string() + ": removing " + held.string() + ": ",
                    0),
        0u)
        << words;
    EXPECT_EQ(tree_of(place_ / "tree"), (std::vector<std::string>{"inner", "inner/held"}));
  }
  EXPECT_DONE(remove_tree({.depth = 1, .entries = 2}));
  EXPECT_TRUE(names().empty());
}

// A link is made under a free name alone, leading where it was told, and the entry at a held
// name (a file, a link, a folder) is kept as it was. Windows makes no link: refused in words.
TEST_F(FolderDoorContract, ALinkIsMadeUnderAFreeNameAloneOrRefusedWhereNoneIsMade) {
  EXPECT_DONE(folder().replace(name("target"), "kept", uses::kServicePid));
  ASSERT_TRUE(folder().subfolder(name("inner"), uses::kPrivateTempFolder));
  auto made = folder().make_link(name("link"), place_ / "target");
  if (kWindows) {
    ASSERT_FALSE(made);
    EXPECT_EQ(
        made.error().full_text().rfind("making the link " + (place_ / "link").string() + ": ", 0),
        0u)
        << made.error().full_text();
    EXPECT_EQ(names(), (std::vector<std::string>{"inner", "target"}));
    return;
  }
  ASSERT_TRUE(made) << made.error().full_text();
  const auto link = folder().status_of(name("link"));
  const auto end = folder().status_at_end_of(name("link"));
  const auto target = folder().status_of(name("target"));
  ASSERT_TRUE(link && *link && end && *end && target && *target);
  EXPECT_EQ((*link)->kind, FileKind::link);
  EXPECT_TRUE((*end)->identity == (*target)->identity);
  EXPECT_DONE(folder().make_link(name("relative"), "target"));
  EXPECT_EQ(fs::read_symlink(place_ / "relative"), fs::path("target"));

  for (const char* taken : {"target", "link", "inner"}) {
    SCOPED_TRACE(taken);
    const auto before = folder().status_of(name(taken));
    auto again = folder().make_link(name(taken), place_ / "elsewhere");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full_text(),
              (place_ / taken).string() + " is there already, and is not replaced");
    const auto after = folder().status_of(name(taken));
    ASSERT_TRUE(before && *before && after && *after);
    EXPECT_TRUE((*before)->identity == (*after)->identity);
  }
  EXPECT_EQ(fs::read_symlink(place_ / "link"), place_ / "target");
  EXPECT_EQ(read("target"), "kept");

  for (const std::string& bad : {std::string(), std::string(4096, 't'), std::string("a\0b", 3)}) {
    auto refused = folder().make_link(name("bad"), bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(),
              "making the link " + (place_ / "bad").string() +
                  ": its target must be a text of 1 to 4095 bytes with no NUL");
  }
  EXPECT_DONE(folder().make_link(name("longest"), std::string(4095, 't')));
  EXPECT_EQ(names(), (std::vector<std::string>{"inner", "link", "longest", "relative", "target"}));
}

// The settings lock is held once at a time, and an owner-only file is written, replaced whole and
// left to its owner alone.
TEST_F(FolderDoorContract, TheSettingsLockIsHeldOnceAndOwnerOnlyFilesAreTheOwners) {
  auto held = try_lock_settings_folder(place_);
  ASSERT_TRUE(held) << held.error().full_text();
  ASSERT_TRUE(*held);
  auto other = try_lock_settings_folder(place_);
  ASSERT_TRUE(other) << other.error().full_text();
  EXPECT_FALSE(*other);
  held->reset();
  auto again = try_lock_settings_folder(place_);
  ASSERT_TRUE(again && *again);

  ASSERT_TRUE(write_owner_only_file(place_ / "secret", "first"));
  auto replaced = replace_owner_only_file(place_ / "secret", "second", TempOnFailure::remove);
  ASSERT_TRUE(replaced) << replaced.error().to_error().full_text();
  EXPECT_EQ(read("secret"), "second");
  auto status = folder().status_of(name("secret"));
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->owner, this_account());
  EXPECT_FALSE((*status)->others_may_write);
  EXPECT_EQ(names(), (std::vector<std::string>{"secret", kSettingsLockName}));
}

// A named file that is a folder, or that is not there, is refused in words after its path.
TEST_F(FolderDoorContract, ANamedPathThatIsNoFileIsRefusedAfterItsPath) {
  ASSERT_TRUE(folder().subfolder(name("inner"), uses::kPrivateTempFolder));
  auto folder_named = open_named_file(place_ / "inner", uses::kUploadSource);
  ASSERT_FALSE(folder_named);
  EXPECT_EQ(folder_named.error().full_text(),
            (place_ / "inner").string() + " is not a regular file: it is a folder");
  auto missing = open_named_file(place_ / "missing", uses::kUploadSource);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text().rfind((place_ / "missing").string() + ": ", 0), 0u)
      << missing.error().full_text();
}

// Names that differ only in case are one entry on Windows and two on Linux; a swap of two entries
// is made in one step on Linux and refused on Windows with both kept.
TEST_F(FolderDoorContract, CaseAndSwapsAreEachSystemsAsTheHeaderSays) {
  EXPECT_DONE(folder().replace(name("token"), "lower", uses::kServicePid));
  auto upper = folder().status_of(name("TOKEN"));
  ASSERT_TRUE(upper) << upper.error().full_text();
  EXPECT_EQ(upper->has_value(), kWindows);
  EXPECT_DONE(folder().replace(name("other"), "other", uses::kServicePid));
  auto swapped = folder().exchange(name("token"), name("other"));
  if (kWindows) {
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().full_text().rfind(
                  "swapping " + (place_ / "token").string() + " and other: ", 0),
              0u)
        << swapped.error().full_text();
    EXPECT_EQ(read("token"), "lower");
  } else {
    ASSERT_TRUE(swapped) << swapped.error().full_text();
    EXPECT_EQ(read("token"), "other");
    EXPECT_EQ(read("other"), "lower");
  }
}

// The copy of a private file is private too, wherever it is put: in a folder that passes on a
// grant to everyone (on Windows, to the files made in it), it keeps the source's access rather
// than the folder's.
TEST_F(FolderDoorContract, TheCopyOfAPrivateFileIsPrivateInAnOpenFolder) {
  auto source = folder().open_file(name("source"), uses::kWatchTokenFile);
  ASSERT_TRUE(source) << source.error().full_text();
  ASSERT_TRUE(source->write("a token"));
  ASSERT_TRUE(source->close());
  const fs::path open_folder = place_.string() + "-open";
  ASSERT_TRUE(testing::make_folder_others_may_write(open_folder));
  const struct Removed {
    fs::path at;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(at, ignored);
    }
  } removed{open_folder};
  EXPECT_DONE(copy_file_durably(place_ / "source", open_folder / "copy"));
  auto status = status_at(open_folder / "copy", uses::kUserNamedFolder);
  ASSERT_TRUE(status) << status.error().full_text();
  ASSERT_TRUE(*status);
  EXPECT_EQ((*status)->owner, this_account());
  EXPECT_FALSE((*status)->others_may_write);
  EXPECT_TRUE(check_private(**status, open_folder / "copy"));
}

// A durable copy is made under a free name only, and a rename that must not replace refuses a
// held name: the file there keeps what it held.
TEST_F(FolderDoorContract, ACopyAndAMoveNeverWriteOverAHeldName) {
  EXPECT_DONE(folder().replace(name("source"), "to be copied", uses::kServicePid));
  EXPECT_DONE(folder().replace(name("held"), "kept", uses::kServicePid));
  EXPECT_DONE(copy_file_durably(place_ / "source", place_ / "copy"));
  EXPECT_EQ(read("copy"), "to be copied");
  EXPECT_FALSE(copy_file_durably(place_ / "source", place_ / "held"));
  EXPECT_EQ(read("held"), "kept");
  EXPECT_FALSE(rename_no_replace(place_ / "copy", place_ / "held"));
  EXPECT_EQ(read("held"), "kept");
  EXPECT_DONE(rename_no_replace(place_ / "copy", place_ / "moved"));
  EXPECT_EQ(read("moved"), "to be copied");
  EXPECT_EQ(names(), (std::vector<std::string>{"held", "moved", "source"}));
}

// A store's file is reached in its folder, which is checked for the store's trust; a folder that
// is not there is no place when nothing is to be made, and is made when a save asks.
TEST_F(FolderDoorContract, AStoresPlaceIsReachedOrMadeForItsTrust) {
  EXPECT_DONE(folder().replace(name("settings.toml"), "a = 1", uses::kServicePid));
  auto place = reach_store_file(place_ / "settings.toml", StoreTrust::owner_only,
                                StoreFolderMissing::none_there);
  ASSERT_TRUE(place) << place.error().full_text();
  ASSERT_TRUE(*place);
  EXPECT_EQ((*place)->name.text(), "settings.toml");
  EXPECT_EQ((*place)->folder.status().identity, folder().status().identity);
  auto none = reach_store_file(place_ / "missing" / "settings.toml", StoreTrust::owner_only,
                               StoreFolderMissing::none_there);
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_FALSE(*none);
  auto made = reach_store_file(place_ / "made" / "settings.toml", StoreTrust::owner_only,
                               StoreFolderMissing::made);
  ASSERT_TRUE(made) << made.error().full_text();
  ASSERT_TRUE(*made);
  EXPECT_EQ((*made)->folder.status().owner, this_account());
  EXPECT_FALSE((*made)->folder.status().others_may_write);
}

// A store's folders are made with the access asked for, their missing ancestors never writable by
// others; a name on the way held by no folder is refused in words that say where this system sets
// the user's folders. A file replaced whole with an access others may read is still written by
// its owner alone.
TEST_F(FolderDoorContract, AStoresFoldersAndFilesGetTheirAccessAndAHeldNameSaysWhereToLook) {
  EXPECT_DONE(make_store_folders(place_ / "above" / "store", FileAccess::owner_only));
  for (const char* made : {"above", "above/store"}) {
    auto opened = Folder::open(place_ / made, uses::kStoreFolderOfAnyone);
    ASSERT_TRUE(opened) << made << ": " << opened.error().full_text();
    EXPECT_EQ(opened->status().owner, this_account()) << made;
    EXPECT_FALSE(opened->status().others_may_write) << made;
  }
  auto shared =
      replace_file_with_access(place_ / "above" / "store" / "log", "read by all",
                               FileAccess::owner_writes_others_read, TempOnFailure::remove);
  ASSERT_TRUE(shared) << shared.error().to_error().full_text();
  auto store = Folder::open(place_ / "above" / "store", uses::kStoreFolderOfAnyone);
  ASSERT_TRUE(store) << store.error().full_text();
  auto status = store->status_of(name("log"));
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->owner, this_account());
  EXPECT_FALSE((*status)->others_may_write);

  EXPECT_DONE(folder().replace(name("plain"), "a file", uses::kServicePid));
  auto onto_file = make_store_folders(place_ / "plain" / "store", FileAccess::owner_only);
  ASSERT_FALSE(onto_file);
  EXPECT_EQ(onto_file.error().full_text(),
            (place_ / "plain").string() + " is there but is not a folder (check " +
                (kWindows ? "%USERPROFILE% and %APPDATA%" : "HOME and XDG_CONFIG_HOME") + ")");
}

// A settings file or folder others may write is refused with the fix in this system's words: a
// file's grant alone on Windows, a folder's passed on to what it holds.
TEST_F(FolderDoorContract, APrivatePathOthersMayWriteIsRefusedWithThisSystemsFix) {
  const std::string path = (place_ / "settings").string();
  const struct {
    FileKind kind;
    std::string windows_grant;
  } cases[] = {{FileKind::regular, "F"}, {FileKind::folder, "(OI)(CI)F"}};
  for (const auto& c : cases) {
    FileStatus status;
    status.kind = c.kind;
    status.owner = this_account();
    status.others_may_write = true;
    auto checked = check_private(status, path);
    ASSERT_FALSE(checked);
    const std::string fix =
        kWindows ? "icacls \"" + path +
                       "\" /inheritance:r /grant:r \"%USERNAME%:" + c.windows_grant + "\""
                 : "chmod go-w " + path;
    EXPECT_EQ(checked.error().full_text(),
              path +
                  " is writable by group or others, so another user could change it; remove "
                  "that access with `" +
                  fix + "`");
    status.others_may_write = false;
    EXPECT_TRUE(check_private(status, path));
  }
}

// A file the user names is written whole through a new file beside it, which leaves nothing
// behind: made, then replaced; a folder at the name and bytes past the use's bound are refused
// before anything is written.
TEST_F(FolderDoorContract, ANamedOutputIsWrittenWholeOrRefusedBeforeAByte) {
  const auto written = [](const fs::path& at, std::string_view bytes) {
    auto done = write_named_output(at, bytes, uses::kUserOutput);
    return done ? std::string("written") : done.error().error.full_text();
  };
  EXPECT_EQ(written(place_ / "out.json", "first"), "written");
  EXPECT_EQ(read("out.json"), "first");
  EXPECT_EQ(written(place_ / "out.json", "second, longer"), "written");
  EXPECT_EQ(read("out.json"), "second, longer");
  EXPECT_EQ(names(), (std::vector<std::string>{"out.json"}));

  ASSERT_TRUE(folder().subfolder(name("inner"), uses::kPrivateTempFolder));
  auto onto_folder = write_named_output(place_ / "inner", "x", uses::kUserOutput);
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().kind, NamedOutputError::Kind::folder);
  EXPECT_EQ(onto_folder.error().error.full_text(), "it is a folder; nothing was written");

  FileUse small = uses::kUserOutput;
  small.bound = 4;
  auto too_long = write_named_output(place_ / "small", "12345", small);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, NamedOutputError::Kind::refused);
  EXPECT_EQ(names(), (std::vector<std::string>{"inner", "out.json"}));
}

// A device named as a file is refused before it is opened: Windows' reserved name by its form,
// Linux's device by its kind.
TEST_F(FolderDoorContract, ANamedDeviceIsRefusedBeforeItIsOpened) {
  const fs::path device = kWindows ? fs::path("NUL") : fs::path("/dev/null");
  auto opened = open_named_file(device, uses::kUploadSource);
  ASSERT_FALSE(opened);
  const std::string words = opened.error().full_text();
  EXPECT_EQ(words.rfind(device.string() + " ", 0), 0u) << words;
  if (!kWindows) {
    EXPECT_EQ(words, "/dev/null is not a regular file: it is a character device");
  }
}

// A bounded read takes a regular file whole up to its bound and says what else the path leads to;
// nothing there is no text and no error.
TEST_F(FolderDoorContract, ABoundedReadTakesARegularFileUpToItsBoundAndSaysWhatElseIsThere) {
  EXPECT_DONE(folder().replace(name("settings.toml"), "a = 1\n", uses::kServicePid));
  ASSERT_TRUE(folder().subfolder(name("inner"), uses::kPrivateTempFolder));
  const auto read_as = [&](const char* entry, std::size_t bound, ReadFrom from) {
    auto read = read_bounded_file(place_ / entry, bound, ReadBytes::utf8, from);
    if (!read) return "refused: " + read.error().error.full_text();
    return *read ? **read : std::string("none");
  };
  for (const ReadFrom from : {ReadFrom::own_account, ReadFrom::anyone}) {
    SCOPED_TRACE(from == ReadFrom::anyone ? "anyone" : "own account");
    EXPECT_EQ(read_as("settings.toml", 6, from), "a = 1\n");
    EXPECT_EQ(read_as("settings.toml", 5, from),
              "refused: larger than 5 bytes, far more than any settings file holds");
    EXPECT_EQ(read_as("missing", 6, from), "none");
    EXPECT_EQ(read_as("inner", 6, from), "refused: not a regular file: the path leads to a folder");
  }
}

// A file that reads more than its status said (Linux's /proc gives a size of 0 for a text of a
// few hundred bytes) is refused past the bound as it is read, never taken cut at the bound; a
// bound past what it holds takes it whole.
TEST_F(FolderDoorContract, AFileThatReadsMoreThanItsStatusSaidIsRefusedPastTheBoundNotCut) {
  if (kWindows) GTEST_SKIP() << "no file there reads more than its status says";
  const fs::path grown = "/proc/self/status";
  std::error_code unused;
  ASSERT_EQ(fs::file_size(grown, unused), 0u) << "the status says nothing of its text";
  const std::string refusal = "larger than 16 bytes, far more than any settings file holds";
  const auto bounded = read_bounded_file(grown, 16, ReadBytes::utf8, ReadFrom::anyone);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().error.full_text(), refusal);
  const auto named = read_named_utf8_file(grown, 16);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().full_text(), refusal);

  const auto whole = read_named_utf8_file(grown, 1 << 16);
  ASSERT_TRUE(whole) << whole.error().full_text();
  ASSERT_TRUE(whole->has_value());
  EXPECT_EQ((*whole)->rfind("Name:", 0), 0u) << **whole;
  EXPECT_GT((*whole)->size(), 16u);
}

// A chain of the user's own links in the user's own folder is followed for 40 hops and refused at
// the 41st on Linux, by every call that follows one; Windows follows no link (link_hops.h), so
// there one is refused wherever it is met. (Wine keeps no link at all: there the chain is not
// made, and its names lead nowhere.)
TEST_F(FolderDoorContract, AChainOfTheUsersLinksIsFollowedToItsBoundOrRefusedWhereNoneIsFollowed) {
  EXPECT_DONE(folder().replace(name("target"), "kept", uses::kServicePid));
  constexpr int kChain = 41;
  for (int i = 1; i <= kChain; ++i) {
    const fs::path to = i == 1 ? fs::path("target") : fs::path("link" + std::to_string(i - 1));
    std::error_code ignored;
    fs::create_symlink(to, place_ / ("link" + std::to_string(i)), ignored);
  }
  const bool links_made = fs::is_symlink(fs::symlink_status(place_ / "link1"));
  if (!kWindows) {
    ASSERT_TRUE(links_made);
  }
  const fs::path longest = place_ / "link40";
  const fs::path too_long = place_ / "link41";

  auto opened = open_named_file(longest, uses::kListedUploadSource);
  auto past = open_named_file(too_long, uses::kListedUploadSource);
  auto place = reach_store_file(longest, StoreTrust::owner_only, StoreFolderMissing::none_there);
  auto place_past =
      reach_store_file(too_long, StoreTrust::owner_only, StoreFolderMissing::none_there);
  ASSERT_FALSE(past);
  if (!kWindows) {
    ASSERT_TRUE(opened) << opened.error().full_text();
    auto whole = opened->read_window(0, 100);
    ASSERT_TRUE(whole) << whole.error().full_text();
    EXPECT_EQ(*whole, "kept");
    EXPECT_EQ(past.error().full_text(),
              (place_ / "link1").string() + " is a chain of too many links");
    ASSERT_TRUE(place && *place) << (place ? "none" : place.error().full_text());
    EXPECT_EQ((*place)->name.text(), "target");
    ASSERT_FALSE(place_past);
    EXPECT_EQ(place_past.error().full_text(),
              (place_ / "link1").string() + " is a chain of too many links");
  } else if (links_made) {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full_text(),
              longest.string() + " is a symbolic link, which is not followed");
    ASSERT_FALSE(place);
    EXPECT_EQ(place.error().full_text(),
              longest.string() + " is a symbolic link, which is not followed");
  } else {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full_text().rfind(longest.string() + ": ", 0), 0u)
        << opened.error().full_text();
  }

  auto written = write_named_output(longest, "new", uses::kUserOutput);
  auto written_past = write_named_output(too_long, "new", uses::kUserOutput);
  if (!kWindows) {
    ASSERT_TRUE(written) << written.error().error.full_text();
    EXPECT_EQ(read("target"), "new");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(longest)));
    ASSERT_FALSE(written_past);
    EXPECT_EQ(written_past.error().kind, NamedOutputError::Kind::refused);
    EXPECT_EQ(written_past.error().error.full_text(),
              "it is a chain of too many links; nothing was written");
  } else if (links_made) {
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().error.full_text(),
              "it is a symbolic link, which is not followed; nothing was written");
    EXPECT_EQ(read("target"), "kept");
  } else {
    // Nothing at the name: the file is made there, and the target is left alone.
    ASSERT_TRUE(written) << written.error().error.full_text();
    EXPECT_EQ(read("link40"), "new");
    EXPECT_EQ(read("target"), "kept");
  }
}

}  // namespace
}  // namespace korvel::files
