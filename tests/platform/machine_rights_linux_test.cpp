// The machine's rights on Linux: whether the effective user may write a folder only root may, by
// the system's own access check of the effective user; and that the root of a user namespace
// other than the machine's holds none of them, told by its user map and said in words.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/machine_rights.h"
#include "platform/machine_rights_linux.h"
#include "tests/support/root_needs.h"
#include "tests/support/words_of_child.h"

namespace korvel::platform {
namespace {

TEST(MachineRights, TheRightsAreTheOnesToWriteWhatOnlyRootMay) {
  // A folder root owns and only root may write (the system's own: /etc is root's, 0755).
  struct stat info {};
  ASSERT_EQ(::stat("/etc", &info), 0);
  if (info.st_uid != 0 || (info.st_mode & 0022) != 0) GTEST_SKIP() << "/etc is not root's alone";
  const bool system_grants = ::faccessat(AT_FDCWD, "/etc", W_OK, AT_EACCESS) == 0;
  EXPECT_EQ(may_change_machine(), system_grants);
  EXPECT_EQ(machine_rights().granted, system_grants);
  EXPECT_EQ(machine_rights().not_granted_because, "");
}

TEST(MachineRights, OnlyTheWholeIdentityMapIsTheMachinesOwn) {
  struct Case {
    const char* map;
    bool machines;
  };
  const Case cases[] = {
      {"         0          0 4294967295\n", true},
      {"0 0 4294967295", true},
      {"\t0\t0\t4294967295\n", true},
      {"         0          0          1\n", false},
      {"         0      65534          1\n", false},
      {"         0          0 4294967294\n", false},
      {"         1          1 4294967294\n", false},
      {"0 0 1000\n1000 1000 4294966295\n", false},
      {"0 0 4294967295\n0 0 4294967295\n", false},
      {"0 0 4294967295 7\n", false},
      {"0 0 04294967295x\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    EXPECT_EQ(detail::is_machines_own_user_map(c.map), c.machines);
  }
}

// A child that makes a user namespace of its own and maps its root to this account, whatever
// account it is (as `unshare -r` does), runs as root there: it has none of the machine's rights,
// and is told why in words that show its map.
TEST(MachineRights, TheRootOfAnotherUserNamespaceHasNone) {
  const uid_t account = ::geteuid();
  const auto child = korvel::testing::words_of_child([&](bool& failed) {
    if (::unshare(CLONE_NEWUSER) != 0) {
      failed = true;
      return std::string("no user namespace: ") + ::strerror(errno);
    }
    std::ofstream("/proc/self/uid_map") << "0 " << account << " 1\n";
    if (::geteuid() != 0) {
      failed = true;
      return std::string("not root in the namespace");
    }
    const MachineRights rights = machine_rights();
    return std::string(rights.granted ? "granted" : "refused") + ": " +
           machine_rights_refusal("needs root rights", rights).full_text();
  });
  if (child.end.status == std::optional(1) && child.said.starts_with("no user namespace")) {
    GTEST_SKIP() << child.said;
  }
  EXPECT_EQ(child.end.status, std::optional(0)) << korvel::testing::describe(child.end);
  EXPECT_EQ(child.said,
            "refused: needs root rights: this process is root only in a user "
            "namespace (its user map is \"0 " +
                std::to_string(account) +
                " 1\"), and a user namespace's root is not the machine's");
}

// Root whose user map cannot be read (an empty folder over /proc) cannot be told from the root of
// another namespace: it is granted nothing, and told why. In a mount namespace of a child's own.
TEST(MachineRights, RootWhoseMapCannotBeReadHasNone) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::mount);
  if (!machine_rights().granted) GTEST_SKIP() << "this process has no rights to lose";
  const auto child = korvel::testing::words_of_child([&](bool& failed) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      failed = true;
      return std::string("could not cover /proc");
    }
    const MachineRights rights = machine_rights();
    return std::string(rights.granted ? "granted" : "refused") + ": " + rights.not_granted_because;
  });
  EXPECT_EQ(child.end.status, std::optional(0)) << korvel::testing::describe(child.end);
  EXPECT_EQ(child.said,
            "refused: whether this process's root is the machine's could not be told: /proc/self "
            "names no process folder");
}

}  // namespace
}  // namespace korvel::platform
