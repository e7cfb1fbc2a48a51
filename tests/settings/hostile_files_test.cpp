// Settings files as someone else may have left them: things that are not files, files too big to
// be settings, files and folders that another account could have written, and the leftovers of a
// write that was killed half-way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "client/settings/config_dir.h"
#include "client/settings/known_nodes.h"
#include "client/settings/local_daemon_access.h"
#include "client/settings/profiles.h"
#include "core/files/account_linux.h"
#include "core/files/owner_only_file.h"
#include "core/files/posix_access.h"
#include "core/files/private_group.h"
#include "core/files/text_file.h"
#include "temp_config_home.h"
#include "tests/files/access_list_text.h"
#include "tests/support/child_end.h"
#include "tests/support/root_needs.h"

namespace korvel::settings {
namespace {

using testing::folder_entries;
using testing::read_file;
using testing::TempConfigHome;
using testing::write_file;

using korvel::testing::ChildEnd;

// Runs `body` in a child process and reaps it; one still running at the deadline is killed, so
// that no test hangs on a blocking call (a hang guard, not a speed check: a correct child ends at
// once).
ChildEnd run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  return korvel::testing::reap_within(pid, std::chrono::seconds(20));
}

class HostileFiles : public TempConfigHome {
 protected:
  std::filesystem::path path() const { return *profiles_path(); }

  // Loads the profiles in a child process; passes when the load failed with an error that starts
  // "reading {path}: " and contains `cause`.
  void expect_refused_without_hanging(const std::string& cause) {
    const std::string prefix = "reading " + path().string() + ": ";
    const ChildEnd end = run_in_child([&] {
      const auto loaded = load_profiles(path());
      if (loaded) return 1;
      const std::string& text = loaded.error().full_text();
      return text.starts_with(prefix) && text.find(cause) != std::string::npos ? 0 : 2;
    });
    EXPECT_FALSE(end.timed_out) << "loading " << path() << " blocked";
    EXPECT_EQ(end.status, std::optional<int>(0)) << cause;
    // The same error once more in this process, to show its text when it differs.
    if (end.status != std::optional<int>(0) && !end.timed_out) {
      const auto loaded = load_profiles(path());
      EXPECT_FALSE(loaded);
      if (!loaded) ADD_FAILURE() << loaded.error().full_text();
    }
  }
};

TEST_F(HostileFiles, WhatIsNotAFileIsRefusedAtOnce) {
  std::filesystem::create_directories(config_folder());
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  expect_refused_without_hanging("not a regular file: the path leads to a FIFO");

  std::filesystem::remove(path());
  std::filesystem::create_symlink("/dev/zero", path());
  expect_refused_without_hanging("not a regular file: the path leads to a character device");

  std::filesystem::remove(path());
  std::filesystem::create_directories(path());
  expect_refused_without_hanging("not a regular file: the path leads to a folder");
}

TEST_F(HostileFiles, SizeLimitIsOneMebibyte) {
  // Exactly the limit is read (a comment is valid TOML); one byte more is refused.
  std::string text = "#" + std::string(files::kMaxSettingsFileBytes - 2, 'x') + "\n";
  write_file(path(), text);
  const auto at_limit = load_profiles(path());
  ASSERT_TRUE(at_limit) << at_limit.error().full_text();
  EXPECT_EQ(*at_limit, Profiles{});

  write_file(path(), text + "\n");
  expect_refused_without_hanging("larger than 1048576 bytes");

  // A smaller limit of a caller holds as well.
  write_file(path(), "abc");
  EXPECT_FALSE(files::read_utf8_file(path(), 2));
  EXPECT_EQ(**files::read_utf8_file(path(), 3), "abc");
}

// A save whose text its reader would refuse is refused before anything is made or written, in
// words that name the file saved, for each of the command line's own settings files; the folders
// a save makes are the store's (the settings' own folder the owner's alone, those above it
// readable by all).
TEST_F(HostileFiles, SavesPastTheReadBoundAreRefusedBeforeAnythingIsMade) {
  const std::string past_bound(files::kMaxSettingsFileBytes, 'x');
  struct Case {
    const char* file;
    std::function<Status<>(const std::filesystem::path&, const std::string&)> save;
  };
  const std::vector<Case> cases{
      {"profiles.toml",
       [](const std::filesystem::path& at, const std::string& host) {
         Profiles profiles;
         profiles.profiles["big"].host = host;
         return save_profiles(profiles, at);
       }},
      {"known_nodes.toml",
       [](const std::filesystem::path& at, const std::string& identity) {
         KnownNodes known;
         known.nodes["127.0.0.1:9178"] = KnownNode{identity, std::nullopt, "2026-01-01T00:00:00Z"};
         return save_known_nodes(known, at);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove_all(root() / "xdg");
    const auto at = config_folder() / c.file;
    const auto refused = c.save(at, past_bound);
    ASSERT_FALSE(refused);
    const std::string& text = refused.error().full_text();
    EXPECT_TRUE(text.starts_with("saving " + at.string() + ": the new " + c.file + " would be "))
        << text;
    EXPECT_TRUE(
        text.ends_with(" bytes, more than the 1048576 its reader takes; nothing was "
                       "written"))
        << text;
    EXPECT_FALSE(std::filesystem::exists(root() / "xdg")) << "a refused save made a folder";

    ASSERT_TRUE(c.save(at, "small"));
    struct stat info {};
    ASSERT_EQ(::stat((root() / "xdg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(config_folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

// A symbolic link to a regular file is followed: a user may keep the settings elsewhere.
TEST_F(HostileFiles, SymbolicLinkToAFileIsRead) {
  write_file(root() / "elsewhere.toml", "default = \"x\"\n");
  std::filesystem::create_directories(config_folder());
  std::filesystem::create_symlink(root() / "elsewhere.toml", path());
  const auto loaded = load_profiles(path());
  ASSERT_TRUE(loaded) << loaded.error().full_text();
  EXPECT_EQ(loaded->default_name, std::optional<std::string>("x"));
}

std::optional<uid_t> nobody_uid() {
  const struct passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return entry->pw_uid;
}

TEST_F(HostileFiles, FilesOthersCouldHaveWrittenAreRefused) {
  const auto known = *known_nodes_path();
  write_file(path(), "[profiles.a]\ntoken = \"s3cret\"\n");
  write_file(known, "[nodes]\n");
  const auto perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  std::filesystem::permissions(path(), perms);
  std::filesystem::permissions(known, perms);
  std::filesystem::permissions(config_folder(), std::filesystem::perms::owner_all);
  ASSERT_TRUE(load_profiles(path()));

  const auto profiles_error = [&] {
    const auto loaded = load_profiles(path());
    return loaded ? std::string("loaded") : loaded.error().full_text();
  };
  const auto known_error = [&] {
    const auto loaded = load_known_nodes(known);
    return loaded ? std::string("loaded") : loaded.error().full_text();
  };
  const struct {
    std::filesystem::path changed;
    std::filesystem::perms added;
    std::function<std::string()> load;
    bool shared_group = false;
  } cases[] = {
      {path(), std::filesystem::perms::group_write, profiles_error},
      {path(), std::filesystem::perms::others_write, profiles_error},
      {known, std::filesystem::perms::group_write, known_error},
      // A folder the user's private group alone may write is the user's: the group is one the
      // account nobody has as its own too.
      {config_folder(), std::filesystem::perms::group_write, profiles_error, true},
      {config_folder(), std::filesystem::perms::others_write, known_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changed.string());
    if (c.shared_group) {
      if (::geteuid() != 0) continue;  // giving a folder to another group needs root
      ASSERT_EQ(::chown(c.changed.c_str(), static_cast<uid_t>(-1), 65534), 0);
    }
    std::filesystem::permissions(c.changed, c.added, std::filesystem::perm_options::add);
    const std::string error = c.load();
    EXPECT_NE(error.find(c.changed.string() + " is writable by group or others"), std::string::npos)
        << error;
    EXPECT_NE(error.find("`chmod go-w " + c.changed.string() + "`"), std::string::npos) << error;
    std::filesystem::permissions(c.changed, c.added, std::filesystem::perm_options::remove);
    if (c.shared_group) {
      ASSERT_EQ(::chown(c.changed.c_str(), static_cast<uid_t>(-1), ::getgid()), 0);
    }
  }
  ASSERT_TRUE(load_profiles(path()));

  // The access file of the local node counts as absent, as any other unusable access file does.
  const auto access = config_folder() / "local-daemon.toml";
  write_file(access, "host = \"127.0.0.1\"\nport = 9178\ntoken = \"t\"\n");
  std::filesystem::permissions(access, perms);
  EXPECT_TRUE(read_local_daemon_access_file(access));
  std::filesystem::permissions(access, std::filesystem::perms::group_write,
                               std::filesystem::perm_options::add);
  EXPECT_FALSE(read_local_daemon_access_file(access));
}

// Gives `path` the POSIX access list `text` (getfacl's short form), as setfacl does.
void set_list(const std::filesystem::path& path, std::string_view text,
              const char* list = files::posix::kAccessList) {
  const std::string bytes = files::testing::access_list_bytes_of(text);
  ASSERT_EQ(::setxattr(path.c_str(), list, bytes.data(), bytes.size(), 0), 0) << path;
}

// Another account's write by an access list is another account's write: the profiles and their
// folder are refused in words that name the list, and the same lists with a mask that grants no
// write, or only the user's private group's entry, are the user's alone.
TEST_F(HostileFiles, FilesAndFoldersAnotherAccountMayWriteByTheirAccessListAreRefused) {
  write_file(path(), "[profiles.a]\ntoken = \"s3cret\"\n");
  std::filesystem::permissions(
      path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::permissions(config_folder(), std::filesystem::perms::owner_all);
  ASSERT_TRUE(load_profiles(path()));
  const bool private_group =
      files::is_private_group_of_this_account(files::group_of_gid(::getgid()));
  const struct {
    std::filesystem::path changed;
    const char* list;
    const char* which;
    const char* refused;  // none: loaded
  } cases[] = {
      {path(), "u::rw-,u:65534:rw-,g::---,m::rw-,o::---", files::posix::kAccessList,
       " is writable by group or others (its access list lets uid 65534 write it), so another "
       "user could change it; remove that access with `chmod go-w "},
      {path(), "u::rw-,u:65534:rw-,g::---,m::r--,o::---", files::posix::kAccessList, nullptr},
      {config_folder(), "u::rwx,u:65534:rwx,g::---,m::rwx,o::---", files::posix::kAccessList,
       " is writable by group or others (its access list lets uid 65534 write it), so another "
       "user could have changed what it holds; nothing in it is used: remove that access with "
       "`chmod go-w "},
      {config_folder(), "u::rwx,u:65534:rwx,g::---,m::r-x,o::---", files::posix::kAccessList,
       nullptr},
      {config_folder(), "u::rwx,u:65534:r-x,g::rwx,m::rwx,o::---", files::posix::kAccessList,
       private_group ? nullptr : " is writable by group or others, so another user"},
      {config_folder(), "u::rwx,g::---,g:65534:rwx,m::rwx,o::---", files::posix::kAccessList,
       " is writable by group or others (its access list lets gid 65534 write it)"},
      {config_folder(), "u::rwx,u:65534:r--,g::---,m::r--,o::---", files::posix::kDefaultList,
       " passes its access on to what is made in it (its default access list lets uid 65534 "
       "read what is made in it), so another account could read a secret saved there; nothing "
       "in it is used: remove its default access list with `setfacl -k "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changed.string() + " " + c.which + " " + c.list);
    set_list(c.changed, c.list, c.which);
    const auto loaded = load_profiles(path());
    if (c.refused == nullptr) {
      EXPECT_TRUE(loaded) << loaded.error().full_text();
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_NE(loaded.error().full_text().find(c.changed.string() + c.refused), std::string::npos)
          << loaded.error().full_text();
    }
    ASSERT_EQ(::removexattr(c.changed.c_str(), c.which), 0);
    std::filesystem::permissions(c.changed, std::filesystem::perms::group_all,
                                 std::filesystem::perm_options::remove);
  }
  ASSERT_TRUE(load_profiles(path()));
}

TEST_F(HostileFiles, FilesOfAnotherUserAreRefused) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const auto nobody = nobody_uid();
  if (!nobody) GTEST_SKIP() << "the machine has no account 'nobody' to give a file to";
  write_file(path(), "[profiles.a]\ntoken = \"s3cret\"\n");
  std::filesystem::permissions(
      path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const auto& changed : {path(), config_folder()}) {
    SCOPED_TRACE(changed.string());
    ASSERT_EQ(::chown(changed.c_str(), *nobody, static_cast<gid_t>(-1)), 0);
    const auto loaded = load_profiles(path());
    ASSERT_FALSE(loaded);
    const std::string& error = loaded.error().full_text();
    EXPECT_NE(error.find(changed.string() + " belongs to another user (uid " +
                         std::to_string(*nobody) + ")"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("chown " + std::to_string(::geteuid()) + " " + changed.string()),
              std::string::npos)
        << error;
    ASSERT_EQ(::chown(changed.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  }
  EXPECT_TRUE(load_profiles(path()));
}

TEST_F(HostileFiles, HomeThatIsNotAFolderIsNamed) {
  const char* old_home = std::getenv("HOME");
  const std::optional<std::string> saved =
      old_home ? std::optional<std::string>(old_home) : std::nullopt;
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/dev/null", 1);
  const auto where = profiles_path();
  const auto loaded = where ? load_profiles(*where) : Result<Profiles>(where.error());
  const auto saved_profiles = where ? save_profiles(Profiles{}, *where) : Status<>(Unit{});
  if (saved) {
    ::setenv("HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ASSERT_TRUE(where);
  EXPECT_TRUE(loaded);  // nothing can be stored there, so there is nothing to read
  ASSERT_FALSE(saved_profiles);
  EXPECT_EQ(saved_profiles.error().full_text(),
            "creating /dev/null/.config/korvel: /dev/null is there but is not a folder (check "
            "HOME and XDG_CONFIG_HOME)");
}

// A write killed at each point where it has put the token on disk.
class KilledWrite : public TempConfigHome {
 protected:
  std::filesystem::path target() const { return config_folder() / "profiles.toml"; }

  // Runs a replacement of the target in a child process that kills itself at `step`.
  void kill_write_at(files::ReplaceStep step) {
    const ChildEnd end = run_in_child([&] {
      const auto replaced = files::replace_owner_only_file(target(), "token = \"new-s3cret\"\n",
                                                           files::TempOnFailure::remove,
                                                           [step](files::ReplaceStep reached) {
                                                             if (reached == step) ::raise(SIGKILL);
                                                           });
      return replaced ? 0 : 1;
    });
    ASSERT_EQ(end.signal, std::optional<int>(SIGKILL));
  }

  // Every file in the folder other than the target that holds the new token.
  std::vector<std::string> files_with_the_token() const {
    std::vector<std::string> found;
    for (const auto& name : folder_entries(config_folder())) {
      if (name == "profiles.toml") continue;
      if (read_file(config_folder() / name).find("new-s3cret") != std::string::npos) {
        found.push_back(name);
      }
    }
    return found;
  }
};

TEST_F(KilledWrite, KilledWhileWritingLeavesNothing) {
  write_file(target(), "token = \"old\"\n");
  kill_write_at(files::ReplaceStep::content_written);
  EXPECT_EQ(folder_entries(config_folder()), std::vector<std::string>{"profiles.toml"});
  EXPECT_EQ(read_file(target()), "token = \"old\"\n");
}

TEST_F(KilledWrite, TemporaryOfAKilledWriteIsRemovedByTheNextWrite) {
  write_file(target(), "token = \"old\"\n");
  kill_write_at(files::ReplaceStep::temporary_named);
  EXPECT_EQ(read_file(target()), "token = \"old\"\n");
  ASSERT_TRUE(files::replace_owner_only_file(target(), "token = \"later\"\n",
                                             files::TempOnFailure::remove));
  EXPECT_EQ(files_with_the_token(), std::vector<std::string>{});
  EXPECT_EQ(folder_entries(config_folder()), std::vector<std::string>{"profiles.toml"});
}

TEST_F(KilledWrite, OnlyOurOwnStaleTemporariesAreRemoved) {
  write_file(target(), "x");
  // A process that no longer runs: this child has ended and been reaped.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string gone_text = std::to_string(gone);
  const std::vector<std::string> kept = {
      "other.toml." + gone_text + ".tmp",                       // another target
      "profiles.toml." + std::to_string(::getppid()) + ".tmp",  // a running process
      "profiles.toml.x.tmp",                                    // not our naming
  };
  for (const auto& name : kept) write_file(config_folder() / name, "t");
  write_file(config_folder() / ("profiles.toml." + gone_text + ".tmp"), "t");
  write_file(config_folder() / ("profiles.toml." + std::to_string(::getpid()) + ".tmp"), "t");
  files::remove_stale_temporaries(target());
  std::vector<std::string> expected = kept;
  expected.push_back("profiles.toml");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries(config_folder()), expected);
}

// Root saving in a folder of the user's (sudo korvel …) meets the user's temporary of a run that
// ended: root may remove any entry there, but the temporary is not its own and stays.
TEST_F(KilledWrite, AnotherAccountsStaleTemporaryIsLeftAlone) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const auto nobody = nobody_uid();
  if (!nobody) GTEST_SKIP() << "the machine has no account 'nobody' to give a file to";
  write_file(target(), "x");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string theirs = "profiles.toml." + std::to_string(gone) + ".tmp";
  write_file(config_folder() / theirs, "t");
  ASSERT_EQ(::lchown((config_folder() / theirs).c_str(), *nobody, static_cast<gid_t>(-1)), 0);
  ASSERT_TRUE(files::replace_owner_only_file(target(), "y", files::TempOnFailure::remove));
  EXPECT_EQ(folder_entries(config_folder()), (std::vector<std::string>{"profiles.toml", theirs}));
}

}  // namespace
}  // namespace korvel::settings
