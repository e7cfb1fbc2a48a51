// Every store's read and save take one walk: through each shape of a link the user keeps in the
// user's own folders (the store's folder itself, a folder above it, the file) both reach the file
// the link leads to, and the save writes there and leaves the link a link; through a link another
// account could have put there both are refused in the same words, and nothing is written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/store_place.h"
#include "tests/files/door_fixture.h"

namespace korvel::files {
namespace {

using door_testing::DoorFolderTest;
using door_testing::kOther;
using door_testing::read_file;
using door_testing::write_file;
namespace fs = std::filesystem;

// A file name of the entry's (the versions of the node's settings are named by their time).
std::string file_name_of(const StoreEntry& entry) {
  std::string name(entry.file);
  if (const auto at = name.find("{at}-{n}"); at != std::string::npos) {
    name.replace(at, 8, "1700000000000-0");
  }
  return name;
}

bool is_link(const fs::path& path) {
  struct stat seen;
  return ::lstat(path.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode);
}

// Where the user's link is, relative to the store's file `<store>/<name>`.
enum class LinkShape { store_folder, folder_above, file };

struct Shape {
  const char* name;
  LinkShape link;
};

constexpr Shape kOwnShapes[] = {
    {"the store's folder is a link", LinkShape::store_folder},
    {"a folder above it is a link", LinkShape::folder_above},
    {"the file is a link", LinkShape::file},
};

class StoreWalk : public DoorFolderTest {
 protected:
  // A dotfiles manager's layout, every folder the user's own and 0700: the store's file as the
  // programs name it, and where the link makes it lie.
  struct Layout {
    fs::path named;
    fs::path real;
  };
  Layout own_layout(LinkShape shape, const std::string& name) {
    const fs::path home = folder("home", 0700);
    const fs::path kept = door_testing::make_folder(home / "dotfiles" / "pkg" / ".config", 0700);
    door_testing::make_folder(home / "dotfiles", 0700);
    door_testing::make_folder(home / "dotfiles" / "pkg", 0700);
    switch (shape) {
      case LinkShape::store_folder: {
        door_testing::make_folder(home / ".config", 0700);
        const fs::path real = door_testing::make_folder(kept / "store", 0700);
        fs::create_directory_symlink("../dotfiles/pkg/.config/store", home / ".config" / "store");
        return {home / ".config" / "store" / name, real / name};
      }
      case LinkShape::folder_above: {
        const fs::path real = door_testing::make_folder(kept / "store", 0700);
        fs::create_directory_symlink("dotfiles/pkg/.config", home / ".config");
        return {home / ".config" / "store" / name, real / name};
      }
      case LinkShape::file: {
        const fs::path store = door_testing::make_folder(home / ".config" / "store", 0700);
        door_testing::make_folder(home / ".config", 0700);
        const fs::path real = door_testing::make_folder(kept / "store", 0700);
        fs::create_symlink("../../dotfiles/pkg/.config/store/" + name, store / name);
        return {store / name, real / name};
      }
    }
    return {};
  }
};

TEST_F(StoreWalk, EveryStoresReadAndSaveFollowTheUsersOwnLink) {
  for (const StoreEntry& entry : stores::kAll) {
    for (const Shape& shape : kOwnShapes) {
      SCOPED_TRACE(std::string(entry.file) + ": " + shape.name);
      const std::string name = file_name_of(entry);
      const Layout layout = own_layout(shape.link, name);
      write_file(layout.real, "kept = 1\n");
      ASSERT_EQ(::chmod(layout.real.c_str(), 0600), 0);

      auto read = read_store_text(entry, layout.named);
      ASSERT_TRUE(read) << read.error().error.full_text();
      EXPECT_EQ(read->value_or("(none)"), "kept = 1\n");

      auto saved = write_store_text(entry, layout.named, "saved = 2\n");
      ASSERT_TRUE(saved) << saved.error().error.full_text();
      EXPECT_EQ(read_file(layout.real), "saved = 2\n") << "the save did not reach the link's file";
      if (shape.link == LinkShape::file) {
        EXPECT_TRUE(is_link(layout.named)) << "the save replaced the user's link";
      }
      auto again = read_store_text(entry, layout.named);
      ASSERT_TRUE(again) << again.error().error.full_text();
      EXPECT_EQ(again->value_or("(none)"), "saved = 2\n");
      fs::remove_all(root_ / "home");
    }
  }
}

TEST_F(StoreWalk, ASaveMakesTheMissingFolderWhereTheUsersLinkLeads) {
  // A fresh dotfiles checkout: the link is there, the folder it names is not yet.
  for (const StoreEntry& entry : stores::kAll) {
    SCOPED_TRACE(std::string(entry.file));
    const fs::path home = folder("home", 0700);
    door_testing::make_folder(home / ".config", 0700);
    door_testing::make_folder(home / "dotfiles", 0700);
    fs::create_directory_symlink("../dotfiles/store", home / ".config" / "store");
    const std::string name = file_name_of(entry);
    auto read = read_store_text(entry, home / ".config" / "store" / name);
    ASSERT_TRUE(read) << read.error().error.full_text();
    EXPECT_FALSE(read->has_value());
    auto saved = write_store_text(entry, home / ".config" / "store" / name, "made = 1\n");
    ASSERT_TRUE(saved) << saved.error().error.full_text();
    EXPECT_EQ(read_file(home / "dotfiles" / "store" / name), "made = 1\n");
    fs::remove_all(home);
  }
}

TEST_F(StoreWalk, AUsersLinkToWhatIsNoFileOfTheUsersIsKeptAndNothingIsWrittenThroughIt) {
  // Where it leads, in a folder of the user's own: a FIFO, a folder. A read meets it in its own
  // words; a save keeps the link aside and writes a file of its own at the name.
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a folder");
    const fs::path home = folder("home", 0700);
    const fs::path store = door_testing::make_folder(home / "store", 0700);
    const fs::path elsewhere = door_testing::make_folder(home / "elsewhere", 0700);
    const fs::path target = elsewhere / "profiles.json";
    if (fifo) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    } else {
      door_testing::make_folder(target, 0700);
    }
    fs::create_symlink(target, store / "profiles.json");
    auto read = read_store_text(stores::kDesktopProfiles, store / "profiles.json");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is_content()) << read.error().error.full_text();
    EXPECT_NE(read.error().error.full_text().find("not a regular file"), std::string::npos)
        << read.error().error.full_text();
    auto saved = write_store_text(stores::kDesktopProfiles, store / "profiles.json", "[]",
                                  StoreFound::unreadable);
    ASSERT_TRUE(saved) << saved.error().error.full_text();
    EXPECT_EQ(read_file(store / "profiles.json"), "[]");
    EXPECT_FALSE(is_link(store / "profiles.json"));
    struct stat seen;
    ASSERT_EQ(::lstat(target.c_str(), &seen), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(seen.st_mode) : S_ISDIR(seen.st_mode)) << "written through";
    fs::remove_all(home);
  }
}

// Links another account could have put on the way: in a folder of its own, and in a folder it
// may write. Each leads to the user's own store, which neither the read nor the save may reach.
struct Planted {
  const char* name;
  LinkShape link;
  mode_t holder_mode;  // of the folder of uid 65534 that holds the link
};

constexpr Planted kPlanted[] = {
    {"another account's link at the store's folder", LinkShape::store_folder, 0755},
    {"a link at the store's folder, in a folder another account may write", LinkShape::store_folder,
     0777},
    {"another account's link above the store's folder", LinkShape::folder_above, 0755},
    {"a link at the file, in a folder another account may write", LinkShape::file, 0777},
};

TEST_F(StoreWalk, EveryStoresReadAndSaveRefuseALinkAnotherAccountCouldHavePut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another account";
  for (const StoreEntry& entry : stores::kAll) {
    for (const Planted& planted : kPlanted) {
      SCOPED_TRACE(std::string(entry.file) + ": " + planted.name);
      const std::string name = file_name_of(entry);
      const fs::path mine = folder("mine", 0700);
      const fs::path real = door_testing::make_folder(mine / "store", 0700) / name;
      write_file(real, "mine = 1\n");
      ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
      const fs::path theirs = folder("theirs", planted.holder_mode);
      fs::path named;
      switch (planted.link) {
        case LinkShape::store_folder:
          fs::create_directory_symlink(mine / "store", theirs / "store");
          door_testing::give_away(theirs / "store");
          named = theirs / "store" / name;
          break;
        case LinkShape::folder_above:
          fs::create_directory_symlink(mine, theirs / "above");
          door_testing::give_away(theirs / "above");
          named = theirs / "above" / "store" / name;
          break;
        case LinkShape::file:
          fs::create_symlink(real, theirs / name);
          door_testing::give_away(theirs / name);
          named = theirs / name;
          break;
      }
      door_testing::give_away(theirs);
      ASSERT_EQ(::chmod(theirs.c_str(), planted.holder_mode), 0);

      auto read = read_store_text(entry, named);
      auto saved = write_store_text(entry, named, "planted = 1\n");
      ASSERT_FALSE(read) << "read through the link";
      ASSERT_FALSE(saved) << "saved through the link";
      // One walk: the same refusal, in words, for both.
      EXPECT_EQ(read.error().error.full_text(), saved.error().error.full_text());
      const std::string words = saved.error().error.full_text();
      const bool said = words.find("which is not followed") != std::string::npos ||
                        words.find("belongs to another user") != std::string::npos ||
                        words.find("writable by group or others") != std::string::npos;
      EXPECT_TRUE(said) << words;
      EXPECT_EQ(read_file(real), "mine = 1\n") << "written through another account's link";
      fs::remove_all(mine);
      fs::remove_all(theirs);
    }
  }
}

// An owner-only store's folder below a folder another account may write is refused in words: that
// account may rename the folder away and put its own in its place between the read and the save.
TEST_F(StoreWalk, AnOwnerOnlyStoreBelowAFolderOthersMayWriteIsRefused) {
  const fs::path open = folder("open", 0777);
  const fs::path store = door_testing::make_folder(open / "store", 0700);
  write_file(store / "settings.toml", "a = 1\n");
  auto refused = reach_store_file(store / "settings.toml", StoreTrust::owner_only,
                                  StoreFolderMissing::none_there);
  ASSERT_FALSE(refused) << "reached";
  EXPECT_EQ(refused.error().full_text(),
            store.string() + " was not used: another account may write the folder " +
                open.string() + " above it");
}

TEST_F(StoreWalk, TheStoresFolderIsOneCallForAReadAndASave) {
  // The folder alone (a lock's, a file of no entry's) is reached as the stores' files are: the
  // user's link is followed for both, and a folder that is not there is none for a read.
  const fs::path home = folder("home", 0700);
  const fs::path real = door_testing::make_folder(home / "dotfiles", 0700);
  fs::create_directory_symlink("dotfiles", home / "store");
  for (const auto missing : {StoreFolderMissing::none_there, StoreFolderMissing::made}) {
    auto opened = open_store_folder(home / "store", StoreTrust::owner_only, missing);
    ASSERT_TRUE(opened) << opened.error().full_text();
    EXPECT_TRUE(opened->has_value());
  }
  auto none =
      open_store_folder(home / "gone", StoreTrust::owner_only, StoreFolderMissing::none_there);
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(home / "gone")) << "a read made the folder";
  // A home that is no folder holds no store: nothing to read, and a save says why.
  auto under_a_file = open_store_folder("/dev/null/.config/korvel", StoreTrust::owner_only,
                                        StoreFolderMissing::none_there);
  ASSERT_TRUE(under_a_file) << under_a_file.error().full_text();
  EXPECT_FALSE(under_a_file->has_value());
  EXPECT_FALSE(open_store_folder("/dev/null/.config/korvel", StoreTrust::owner_only,
                                 StoreFolderMissing::made));
  EXPECT_TRUE(fs::is_directory(real));
}

}  // namespace
}  // namespace korvel::files
