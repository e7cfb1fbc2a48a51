// The door's fault table, generated from its rows: every row of kFolderUses and kFileUses is met
// with what another account (uid 65534) or a swap can leave where the row opens (a planted file or
// folder, a link at the name, in the folder part and in a folder above, a FIFO, a device, a folder
// made first, a loose folder, a swap after the check). What each meets is derived from the row's
// own fields: refused in its words with nothing read or written through it, or, where the row's
// rule lets it be used (a folder the user named, used as it is), used as the row says. A row added
// to the table is met here by the walk, with no case written for it.

#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <vector>

#include "core/files/file_status_linux.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/named_output.h"
#include "core/files/open_file.h"
#include "core/files/path_name.h"
#include "tests/files/door_fixture.h"

namespace korvel::files {
namespace {

using namespace door_testing;

std::optional<std::pair<dev_t, ino_t>> identity_at(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

// What a row is to do with what it meets: used (none), or refused with these words after the path.
using Refusal = std::optional<std::string>;

class DoorFaults : public DoorFolderTest {
 protected:
  void SetUp() override {
    DoorFolderTest::SetUp();
    // Another account is played by uid 65534: only root (the tests' namespaces) may give it files.
    if (!may_give_away()) GTEST_SKIP() << "files cannot be given to another account here";
  }

  // A fresh place for one case.
  fs::path fresh(const std::string& name) {
    const fs::path place = root_ / name;
    fs::remove_all(place);
    return make_folder(place, 0755);
  }
};

// ---- Folders ----

bool programs_own(const FolderUse& row) {
  return row.kind != FolderKind::user_named;
}

// The folders held to the rule on the folders above them: those the programs keep their own
// things in (the runtime folder is the system's, in a folder of its own).
bool held_to_the_folders_above(const FolderUse& row) {
  return row.kind == FolderKind::programs_private || row.kind == FolderKind::programs_shared;
}

constexpr std::string_view kOthers = "belongs to another user (uid 65534)";
constexpr std::string_view kLinkRefused = "is a symbolic link, which is not followed";
constexpr std::string_view kLoose = "is writable by group or others";
constexpr std::string_view kLinkInShared =
    "is a symbolic link in a folder another account may change, which is not followed";
// Another account's write, granted by a folder's access list beside a mode of 0700 (shown 0770,
// the group bits its mask), and how the refusals name it.
constexpr std::string_view kOtherWrites = "u::rwx,u:65534:rwx,g::---,m::rwx,o::---";
constexpr std::string_view kListNote = " (its access list lets uid 65534 write it)";
const std::string kLooseByList = std::string(kLoose) + std::string(kListNote);
const std::string kLinkInListed = "is a symbolic link in a folder another account may change" +
                                  std::string(kListNote) + ", which is not followed";

// What a case lays out in a fresh place: the path the row opens, the folder the row is to use
// when it is used (none: the one it makes), and the path its refusal's words follow (none: the
// path itself; a link on the way is named where it is). Words that start with ":" or "/" follow
// that path at once (the system's error, a path below it).
struct FolderLayout {
  fs::path path;
  std::optional<fs::path> used;
  std::optional<fs::path> refused_at;
};

struct FolderCase {
  const char* what;
  std::function<FolderLayout(const fs::path& place)> lay_out;
  std::function<Refusal(const FolderUse&)> expect;
};

std::vector<FolderCase> folder_cases() {
  const auto own = [](mode_t mode) {
    return [mode](const fs::path& place) {
      const fs::path at = make_folder(place / "use", mode);
      return FolderLayout{at, at, {}};
    };
  };
  // What others may enter is used by every row but the runtime folder's.
  const auto refused_as_runtime = [](const FolderUse& row) -> Refusal {
    if (row.kind == FolderKind::runtime) return "may be entered by group or others";
    return std::nullopt;
  };
  // The user's own folder (0700) below `above` of `mode`, another account's when `theirs`.
  const auto below = [](const char* above, mode_t mode, bool theirs) {
    return [=](const fs::path& place) {
      const fs::path at = make_folder(place / above / "use", 0700);
      EXPECT_EQ(::chmod((place / above).c_str(), mode), 0);
      if (theirs) give_away(place / above);
      return FolderLayout{at, at, {}};
    };
  };
  // The folder itself is the user's alone, but one above it another account may change: that
  // account may rename it away and put its own in its place between two uses.
  const auto refused_above = [](const char* words) {
    return [=](const FolderUse& row) -> Refusal {
      if (!held_to_the_folders_above(row)) return std::nullopt;
      return std::string(words);
    };
  };
  // The user's own folder (0700) with the access list `list` put on it.
  const auto listed = [](std::string_view list) {
    return [=](const fs::path& place) {
      const fs::path at = make_folder(place / "use", 0700);
      set_access_list(at, list);
      return FolderLayout{at, at, {}};
    };
  };
  const auto theirs_under = [](const fs::path& holder) {
    const fs::path at = make_folder(holder / "use", 0700);
    give_away(at);
    return at;
  };
  return {
      {"the user's own folder, 0700", own(0700), [](const FolderUse&) { return Refusal(); }},
      {"the user's own folder, 0755", own(0755), refused_as_runtime},
      // A group that may enter but not write: the runtime folder is the account's alone.
      {"the user's own folder, 0750", own(0750), refused_as_runtime},
      {"the user's own folder, 0710", own(0710), refused_as_runtime},
      // The folder itself is the user's alone, but one above it another account may write: that
      // account may rename it away and put its own in its place between two uses.
      {"the user's own folder below a folder others may write", below("open", 0777, false),
       refused_above("was not used: another account may write the folder")},
      {"the user's own folder below another account's folder", below("theirs", 0755, true),
       refused_above("was not used: the folder")},
      // A shared folder whose sticky bit keeps what each account makes in it that account's
      // (/tmp): the user's folder in it is the user's alone.
      {"the user's own folder below a sticky folder others may write",
       below("shared", 01777, false), [](const FolderUse&) { return Refusal(); }},
      {"missing",
       [](const fs::path& place) {
         return FolderLayout{place / "above" / "use", {}, {}};
       },
       [](const FolderUse& row) -> Refusal {
         if (row.missing == FolderMissing::made) return std::nullopt;
         return ": No such file or directory";
       }},
      // Nothing of the programs' is made where another account could change it first.
      {"missing, below a folder others may write",
       [](const fs::path& place) {
         const fs::path open = make_folder(place / "open", 0777);
         return FolderLayout{open / "use", {}, open};
       },
       [](const FolderUse& row) -> Refusal {
         if (row.missing != FolderMissing::made) return "/use: No such file or directory";
         if (row.kind == FolderKind::user_named) return std::nullopt;
         return "is a folder another account may change";
       }},
      {"made first by another account",
       [=](const fs::path& place) {
         const fs::path at = theirs_under(place);
         return FolderLayout{at, at, {}};
       },
       [](const FolderUse& row) -> Refusal {
         if (row.owner == OwnerRule::anyone) return std::nullopt;
         return std::string(kOthers);
       }},
      {"writable by all", own(0777),
       [](const FolderUse& row) -> Refusal {
         if (!programs_own(row)) return std::nullopt;
         return std::string(kLoose);
       }},
      // A group other accounts are in: one the user's private group alone may write is the user's.
      {"writable by a group others are in",
       [](const fs::path& place) {
         const fs::path at = make_folder(place / "use", 0770);
         EXPECT_EQ(::chown(at.c_str(), static_cast<uid_t>(-1), kOther), 0);
         return FolderLayout{at, at, {}};
       },
       [](const FolderUse& row) -> Refusal {
         if (!programs_own(row)) return std::nullopt;
         return std::string(kLoose);
       }},
      // Its access list lets another account write it: its group bits are the list's mask, and
      // say nothing of its owning group.
      {"the user's own folder, 0700, another account's entry in its access list",
       listed(kOtherWrites),
       [](const FolderUse& row) -> Refusal {
         if (!programs_own(row)) return std::nullopt;
         return kLooseByList;
       }},
      {"the user's own folder, another account's entry its access list's mask keeps from writing",
       listed("u::rwx,u:65534:rwx,g::---,m::r-x,o::---"), refused_as_runtime},
      // The owning group's own entry writes, and the group is the user's private group: the
      // user's alone, as a 0770 folder of that group is.
      {"the user's own folder, its private group's entry in its access list writing",
       listed("u::rwx,u:65534:r-x,g::rwx,m::rwx,o::---"), refused_as_runtime},
      // A list longer than the first read of it takes (a few entries fit): read whole, its last
      // entry counted.
      {"the user's own folder, a long access list whose last entry lets another account write",
       [](const fs::path& place) {
         std::string list = "u::rwx";
         for (int id = 2000; id < 2070; ++id) list += ",u:" + std::to_string(id) + ":r-x";
         list += ",u:65534:rwx,g::---,m::rwx,o::---";
         const fs::path at = make_folder(place / "use", 0700);
         set_access_list(at, list);
         return FolderLayout{at, at, {}};
       },
       [](const FolderUse& row) -> Refusal {
         if (!programs_own(row)) return std::nullopt;
         return kLooseByList;
       }},
      {"the user's own folder, a named group's entry in its access list writing",
       listed("u::rwx,g::---,g:65534:rwx,m::rwx,o::---"),
       [](const FolderUse& row) -> Refusal {
         if (!programs_own(row)) return std::nullopt;
         return std::string(kLoose) + " (its access list lets gid 65534 write it)";
       }},
      // What is made in it goes to another account: no secret of the programs' is saved there.
      {"the user's own folder, a default access list that lets another account read what is made "
       "in "
       "it",
       [](const fs::path& place) {
         const fs::path at = make_folder(place / "use", 0700);
         set_access_list(at, "u::rwx,u:65534:r-x,g::---,m::r-x,o::---", posix::kDefaultList);
         return FolderLayout{at, at, {}};
       },
       [](const FolderUse& row) -> Refusal {
         if (row.kind != FolderKind::programs_private || row.secret != Secret::held) {
           return std::nullopt;
         }
         return "passes its access on to what is made in it (its default access list lets uid "
                "65534 read what is made in it), so another account could read a secret saved "
                "there";
       }},
      // What is made in it goes to its owning group alone, the user's private group.
      {"the user's own folder, a default access list that gives only its private group what is "
       "made "
       "in it",
       [](const fs::path& place) {
         const fs::path at = make_folder(place / "use", 0700);
         set_access_list(at, "u::rwx,g::r-x,o::---", posix::kDefaultList);
         return FolderLayout{at, at, {}};
       },
       [](const FolderUse&) { return Refusal(); }},
      {"the user's own folder below a folder whose access list lets another account write",
       [](const fs::path& place) {
         const fs::path at = make_folder(place / "open" / "use", 0700);
         EXPECT_EQ(::chmod((place / "open").c_str(), 0700), 0);
         set_access_list(place / "open", kOtherWrites);
         return FolderLayout{at, at, {}};
       },
       [](const FolderUse& row) -> Refusal {
         if (!held_to_the_folders_above(row)) return std::nullopt;
         return "was not used: another account may write the folder";
       }},
      {"missing, below a folder whose access list lets another account write",
       [](const fs::path& place) {
         const fs::path open = make_folder(place / "open", 0700);
         set_access_list(open, kOtherWrites);
         return FolderLayout{open / "use", {}, open};
       },
       [](const FolderUse& row) -> Refusal {
         if (row.missing != FolderMissing::made) return "/use: No such file or directory";
         if (row.kind == FolderKind::user_named) return std::nullopt;
         return "is a folder another account may change" + std::string(kListNote);
       }},
      // A folder the walk makes takes nothing of what its parent's default list passes on: it has
      // its mode alone, and so may hold a secret.
      {"missing, below a folder of the user's whose default access list gives another account "
       "what is made in it",
       [](const fs::path& place) {
         const fs::path above = make_folder(place / "above", 0700);
         set_access_list(above, "u::rwx,u:65534:rwx,g::---,m::rwx,o::---", posix::kDefaultList);
         return FolderLayout{above / "use", {}, {}};
       },
       [](const FolderUse& row) -> Refusal {
         if (row.missing == FolderMissing::made) return std::nullopt;
         return ": No such file or directory";
       }},
      {"another account's link at the name, in a folder whose access list lets it write",
       [](const fs::path& place) {
         const fs::path open = make_folder(place / "open", 0700);
         set_access_list(open, kOtherWrites);
         const fs::path target = make_folder(place / "target", 0700);
         fs::create_directory_symlink(target, open / "use");
         give_away(open / "use");
         return FolderLayout{open / "use", target, {}};
       },
       [](const FolderUse& row) -> Refusal {
         if (!programs_own(row) || row.link == FolderLink::followed_in_own_folders) {
           return kLinkInListed;
         }
         return std::string(kLinkRefused);
       }},
      {"a link at the name to a folder of the user's own",
       [](const fs::path& place) {
         const fs::path target = make_folder(place / "target", 0700);
         fs::create_directory_symlink(target, place / "use");
         return FolderLayout{place / "use", target, {}};
       },
       [](const FolderUse& row) -> Refusal {
         if (!programs_own(row)) return std::nullopt;  // the user's folder, as the user named it
         // A folder the user may keep where a dotfiles manager's link leads.
         if (row.link == FolderLink::followed_in_own_folders) return std::nullopt;
         return std::string(kLinkRefused);
       }},
      {"another account's link at the name, in a folder others may write",
       [](const fs::path& place) {
         const fs::path open = make_folder(place / "open", 01777);
         const fs::path target = make_folder(place / "target", 0700);
         fs::create_directory_symlink(target, open / "use");
         give_away(open / "use");
         return FolderLayout{open / "use", target, {}};
       },
       [](const FolderUse& row) -> Refusal {
         if (!programs_own(row) || row.link == FolderLink::followed_in_own_folders) {
           return std::string(kLinkInShared);
         }
         return std::string(kLinkRefused);
       }},
      // A link on the way is followed only from a folder nobody else may change, whoever owns
      // what it leads to: refused where it is, for every row.
      {"another account's link in the folder part, to its own folder",
       [=](const fs::path& place) {
         const fs::path open = make_folder(place / "open", 0777);
         const fs::path elsewhere = make_folder(place / "elsewhere", 0755);
         give_away(elsewhere);
         const fs::path at = theirs_under(elsewhere);
         fs::create_directory_symlink(elsewhere, open / "via");
         give_away(open / "via");
         return FolderLayout{open / "via" / "use", at, open / "via"};
       },
       [](const FolderUse&) -> Refusal { return std::string(kLinkInShared); }},
      {"another account's link in the folder part, to a folder of the user's own",
       [](const fs::path& place) {
         const fs::path open = make_folder(place / "open", 0777);
         const fs::path mine = make_folder(place / "mine", 0755);
         const fs::path at = make_folder(mine / "use", 0700);
         fs::create_directory_symlink(mine, open / "via");
         give_away(open / "via");
         return FolderLayout{open / "via" / "use", at, open / "via"};
       },
       [](const FolderUse&) -> Refusal { return std::string(kLinkInShared); }},
      {"another account's link in a folder above, to its own folders",
       [=](const fs::path& place) {
         const fs::path open = make_folder(place / "open", 0777);
         const fs::path elsewhere = make_folder(place / "elsewhere", 0755);
         const fs::path inner = make_folder(elsewhere / "inner", 0755);
         give_away(elsewhere);
         give_away(inner);
         const fs::path at = theirs_under(inner);
         fs::create_directory_symlink(elsewhere, open / "up");
         give_away(open / "up");
         return FolderLayout{open / "up" / "inner" / "use", at, open / "up"};
       },
       [](const FolderUse&) -> Refusal { return std::string(kLinkInShared); }},
      {"a file",
       [](const fs::path& place) {
         write_file(place / "use", "x");
         return FolderLayout{place / "use", {}, {}};
       },
       [](const FolderUse&) -> Refusal { return "is not a folder"; }},
      {"a FIFO",
       [](const fs::path& place) {
         EXPECT_EQ(::mkfifo((place / "use").c_str(), 0666), 0);
         return FolderLayout{place / "use", {}, {}};
       },
       [](const FolderUse&) -> Refusal { return "is not a folder"; }},
      {"a device",
       [](const fs::path& place) {
         EXPECT_EQ(::mknod((place / "use").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
         return FolderLayout{place / "use", {}, {}};
       },
       [](const FolderUse&) -> Refusal { return "is not a folder"; }},
  };
}

TEST_F(DoorFaults, EveryFolderRowMeetsWhatAnotherAccountLeavesAsItsRuleSays) {
  for (const FolderUse& row : uses::kFolderUses) {
    for (const FolderCase& c : folder_cases()) {
      SCOPED_TRACE(std::string(row.purpose) + ": " + c.what);
      const fs::path place = fresh("folders");
      const auto [path, used_folder, refused_at] = c.lay_out(place);
      const auto before = identity_at(path);
      const Refusal refusal = c.expect(row);
      in_child([&] {
        const auto opened = Folder::open(path, row);
        if (refusal) {
          ASSERT_FALSE(opened) << "used";
          EXPECT_NE(
              opened.error().full_text().find(
                  refused_at.value_or(path).string() +
                  (refusal->starts_with(":") || refusal->starts_with("/") ? "" : " ") + *refusal),
              std::string::npos)
              << opened.error().full_text();
          return;
        }
        ASSERT_TRUE(opened) << opened.error().full_text();
        const auto used = identity_at(used_folder.value_or(path));
        ASSERT_TRUE(used);
        EXPECT_EQ(opened->status().identity, FileIdentityBody::of(used->first, used->second));
        if (!used_folder) {
          struct stat made {};
          ASSERT_EQ(::stat(path.c_str(), &made), 0);
          EXPECT_EQ(made.st_mode & 07777, row.kind == FolderKind::programs_shared ? 0755u : 0700u);
          // Nor has a folder of the programs' own any entry its parent's default list gave it.
          if (programs_own(row)) {
            for (const char* list : {posix::kAccessList, posix::kDefaultList}) {
              EXPECT_LT(::getxattr(path.c_str(), list, nullptr, 0), 0) << list;
            }
          }
        }
      });
      if (refusal) {
        EXPECT_EQ(identity_at(path), before) << "a refused folder was changed";
        if (!before) {
          EXPECT_FALSE(fs::exists(path)) << "a refused folder was made";
        }
      }
    }
  }
}

// A folder checked once is the one used: what is put at its path after the check (another
// account's folder, a link) is never reached through the Folder.
TEST_F(DoorFaults, EveryFolderRowKeepsTheFolderItCheckedWhenItsPathIsSwapped) {
  for (const FolderUse& row : uses::kFolderUses) {
    SCOPED_TRACE(row.purpose);
    const fs::path place = fresh("swapped");
    const fs::path path = make_folder(place / "use", 0700);
    auto opened = Folder::open(path, row);
    ASSERT_TRUE(opened) << opened.error().full_text();
    fs::rename(path, place / "moved");
    const fs::path theirs = make_folder(place / "theirs", 0777);
    give_away(theirs);
    fs::create_directory_symlink(theirs, path);
    auto made = opened->open_file(*Name::of("made"), uses::kReceivedPart);
    ASSERT_TRUE(made) << made.error().full_text();
    ASSERT_TRUE(made->write("the user's"));
    EXPECT_EQ(read_file(place / "moved" / "made"), "the user's");
    EXPECT_FALSE(fs::exists(theirs / "made")) << "written through the swap";
    auto names = opened->list();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"made"});
  }
}

// ---- Files ----

// A row whose link at the name may be the user's own is opened by its path (open_named_file,
// write_named_output); the others beneath a checked folder.
bool by_named_path(const FileUse& row) {
  return row.links == FileLinks::followed_in_own_folders;
}

constexpr std::string_view kSecret = "the user's secret";
constexpr std::string_view kWritten = "written by the row";

// What the row did at `at`: the error's words, or none when it was used. A read reads a window.
Refusal act(const FileUse& row, const fs::path& at) {
  const auto words = [](const Error& error) { return Refusal(error.full_text()); };
  if (by_named_path(row)) {
    if (row.opening == FileOpening::replace_whole) {
      auto written = write_named_output(at, kWritten, row);
      return written ? Refusal() : Refusal(written.error().error.full_text());
    }
    auto opened = open_named_file(at, row);
    if (!opened) return words(opened.error());
    auto read = opened->read_window(0, 64);
    return read ? Refusal() : words(read.error());
  }
  auto folder = Folder::open(at.parent_path(), uses::kPrivateTempFolder);
  if (!folder) return words(folder.error());
  const Name name = *Name::of(at.filename().string());
  if (row.opening == FileOpening::replace_whole) {
    auto replaced = folder->replace(name, kWritten, row);
    return replaced ? Refusal() : words(replaced.error());
  }
  auto opened = folder->open_file(name, row);
  if (!opened) return words(opened.error());
  if (row.opening == FileOpening::read) {
    auto read = opened->read_window(0, 64);
    return read ? Refusal() : words(read.error());
  }
  auto written = opened->write(kWritten);
  return written ? Refusal() : words(written.error());
}

struct FileCase {
  const char* what;
  mode_t folder_mode;
  std::function<void(const fs::path& at, const fs::path& secret)> plant;
  // The words the row is refused in (found in its error), or none when it is used.
  std::function<Refusal(const FileUse&)> expect;
  // The folder's access list (access_list_text.h), where it has one.
  const char* folder_list = nullptr;
};

std::string not_regular(const FileUse& row, std::string_view kind) {
  if (by_named_path(row) && row.opening == FileOpening::replace_whole) {
    return "it is " + std::string(kind) + ", not a regular file; nothing was written";
  }
  if (row.opening == FileOpening::create_new) return "is there already";
  return "is not a regular file: it is " + std::string(kind);
}

std::vector<FileCase> file_cases() {
  const auto link_to_secret = [](const fs::path& at, const fs::path& secret) {
    fs::create_symlink(secret, at);
  };
  return {
      {"another account's file", 0700,
       [](const fs::path& at, const fs::path&) {
         write_file(at, "theirs");
         give_away(at);
       },
       [](const FileUse& row) -> Refusal {
         if (row.opening == FileOpening::create_new) return "is there already";
         // Replaced whole: a file of the row's own is moved onto the name.
         if (row.opening == FileOpening::replace_whole && !by_named_path(row)) return {};
         if (row.owner == OwnerRule::anyone) return {};
         return std::string(kOthers);
       }},
      {"a link at the name, in the user's own folder", 0700, link_to_secret,
       [](const FileUse& row) -> Refusal {
         if (by_named_path(row)) return {};                         // the user's own link, followed
         if (row.opening == FileOpening::replace_whole) return {};  // the link is replaced
         if (row.opening == FileOpening::create_new) return "is there already";
         return std::string(kLinkRefused);
       }},
      {"a link at the name to nothing, in the user's own folder", 0700,
       [](const fs::path& at, const fs::path& secret) {
         fs::create_symlink(secret.parent_path() / "nothing", at);
       },
       [](const FileUse& row) -> Refusal {
         if (by_named_path(row)) {
           if (row.opening == FileOpening::replace_whole) return {};
           return ": No such file or directory";
         }
         if (row.opening == FileOpening::replace_whole) return {};
         if (row.opening == FileOpening::create_new) return "is there already";
         return std::string(kLinkRefused);
       }},
      {"another account's link at the name, in a folder others may write", 01777,
       [](const fs::path& at, const fs::path& secret) {
         fs::create_symlink(secret, at);
         give_away(at);
       },
       [](const FileUse& row) -> Refusal {
         if (!by_named_path(row)) return std::string(kLoose);       // the folder is refused first
         if (row.opening == FileOpening::replace_whole) return {};  // made beside, moved onto it
         return std::string(kLinkInShared);
       }},
      {"another account's file in a folder others may write", 01777,
       [](const fs::path& at, const fs::path&) {
         write_file(at, "theirs");
         give_away(at);
       },
       [](const FileUse& row) -> Refusal {
         if (!by_named_path(row)) return std::string(kLoose);
         if (row.opening == FileOpening::replace_whole) {
           return "it belongs to another user (uid 65534), in a folder others may write";
         }
         if (row.owner == OwnerRule::anyone) return {};
         return std::string(kOthers);
       }},
      // A folder shown 0770 whose access list lets another account write it is one others may
      // write, sticky bit or none: what is at its name is replaced, never followed.
      {"another account's link at the name, in a folder whose access list lets it write", 0700,
       [](const fs::path& at, const fs::path& secret) {
         fs::create_symlink(secret, at);
         give_away(at);
       },
       [](const FileUse& row) -> Refusal {
         if (!by_named_path(row)) return kLooseByList;
         if (row.opening == FileOpening::replace_whole) return {};
         return kLinkInListed;
       },
       kOtherWrites.data()},
      {"another account's file in a folder whose access list lets it write", 0700,
       [](const fs::path& at, const fs::path&) {
         write_file(at, "theirs");
         give_away(at);
       },
       [](const FileUse& row) -> Refusal {
         if (!by_named_path(row)) return kLooseByList;
         if (row.opening == FileOpening::replace_whole) {
           return "it belongs to another user (uid 65534), in a folder others may write";
         }
         if (row.owner == OwnerRule::anyone) return {};
         return std::string(kOthers);
       },
       kOtherWrites.data()},
      // The same list with a mask that grants no write: the folder is the user's alone.
      {"a link at the name, in a folder whose access list's mask keeps another account out", 0700,
       link_to_secret,
       [](const FileUse& row) -> Refusal {
         if (by_named_path(row)) return {};
         if (row.opening == FileOpening::replace_whole) return {};
         if (row.opening == FileOpening::create_new) return "is there already";
         return std::string(kLinkRefused);
       },
       "u::rwx,u:65534:rwx,g::---,m::r-x,o::---"},
      {"a FIFO", 0700,
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
       [](const FileUse& row) -> Refusal {
         if (row.opening == FileOpening::replace_whole && !by_named_path(row)) return {};
         return not_regular(row, "a FIFO");
       }},
      {"a device", 0700,
       [](const fs::path& at, const fs::path&) {
         ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
       },
       [](const FileUse& row) -> Refusal {
         if (row.opening == FileOpening::replace_whole && !by_named_path(row)) return {};
         return not_regular(row, "a character device");
       }},
      {"a folder made first", 0700,
       [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
       [](const FileUse& row) -> Refusal {
         if (by_named_path(row) && row.opening == FileOpening::replace_whole) {
           return "it is a folder; nothing was written";
         }
         if (row.opening == FileOpening::replace_whole) return "Is a directory";
         if (row.opening == FileOpening::create_new) return "is there already";
         return "is not a regular file: it is a folder";
       }},
  };
}

TEST_F(DoorFaults, EveryFileRowMeetsWhatAnotherAccountLeavesAtItsNameAsItsRuleSays) {
  for (const FileUse& row : uses::kFileUses) {
    for (const FileCase& c : file_cases()) {
      SCOPED_TRACE(std::string(row.purpose) + ": " + c.what);
      const fs::path place = fresh("files");
      const fs::path secret = place / "secret";
      write_file(secret, std::string(kSecret));
      ::chmod(secret.c_str(), 0600);
      const fs::path folder = make_folder(place / "folder", c.folder_mode);
      if (c.folder_list != nullptr) set_access_list(folder, c.folder_list);
      const fs::path at = folder / "file";
      c.plant(at, secret);
      std::error_code unused;
      // The user's own folder: 0700, with no list or one whose mask grants nobody write.
      const bool own_folder =
          c.folder_mode == 0700 &&
          (c.folder_list == nullptr ||
           std::string_view(c.folder_list).find("m::rwx") == std::string_view::npos);
      const bool own_link_to_secret =
          own_folder && fs::is_symlink(at) && fs::equivalent(at, secret, unused);
      const Refusal refusal = c.expect(row);
      in_child([&] {
        const Refusal did = act(row, at);
        if (refusal) {
          ASSERT_TRUE(did) << "used";
          EXPECT_NE(did->find(*refusal), std::string::npos) << *did;
        } else {
          EXPECT_FALSE(did) << *did;
        }
      });
      // Through a link, only the user's own link in the user's own folder leads anywhere.
      const bool own_link_written =
          own_link_to_secret && by_named_path(row) && row.opening == FileOpening::replace_whole;
      EXPECT_EQ(read_file(secret), own_link_written ? kWritten : kSecret);
    }
  }
}

// A file opened once is the one used: a link or another account's file put at its name after the
// check is never read or written through the opened file.
TEST_F(DoorFaults, EveryFileRowKeepsTheFileItCheckedWhenItsNameIsSwapped) {
  for (const FileUse& row : uses::kFileUses) {
    if (row.opening == FileOpening::replace_whole) continue;  // one call, nothing kept open
    SCOPED_TRACE(row.purpose);
    const fs::path place = fresh("swapped");
    const fs::path secret = place / "secret";
    write_file(secret, std::string(kSecret));
    const fs::path folder = make_folder(place / "folder", 0700);
    const fs::path at = folder / "file";
    if (row.opening != FileOpening::create_new) write_file(at, "checked");
    std::optional<OpenFile> opened;
    if (by_named_path(row)) {
      auto named = open_named_file(at, row);
      ASSERT_TRUE(named) << named.error().full_text();
      opened.emplace(std::move(*named));
    } else {
      auto checked = Folder::open(folder, uses::kPrivateTempFolder);
      ASSERT_TRUE(checked);
      auto file = checked->open_file(*Name::of("file"), row);
      ASSERT_TRUE(file) << file.error().full_text();
      opened.emplace(std::move(*file));
    }
    fs::rename(at, folder / "moved");
    fs::create_symlink(secret, at);
    if (row.opening == FileOpening::read) {
      auto window = opened->read_window(0, 64);
      ASSERT_TRUE(window);
      EXPECT_EQ(*window, "checked");
    } else {
      ASSERT_TRUE(opened->write(kWritten));
      EXPECT_NE(read_file(folder / "moved").find(kWritten), std::string::npos);
    }
    EXPECT_EQ(read_file(secret), kSecret);
  }
}

}  // namespace
}  // namespace korvel::files
