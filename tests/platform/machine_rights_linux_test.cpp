// The machine's rights on Linux: whether the effective user may write a folder only root may, by
// the system's own access check of the effective user.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine_rights.h"

namespace korvel::platform {
namespace {

TEST(MachineRights, TheRightsAreTheOnesToWriteWhatOnlyRootMay) {
  // A folder root owns and only root may write (the system's own: /etc is root's, 0755).
  struct stat info {};
  ASSERT_EQ(::stat("/etc", &info), 0);
  if (info.st_uid != 0 || (info.st_mode & 0022) != 0) GTEST_SKIP() << "/etc is not root's alone";
  const bool system_grants = ::faccessat(AT_FDCWD, "/etc", W_OK, AT_EACCESS) == 0;
  EXPECT_EQ(may_change_machine(), system_grants);
}

}  // namespace
}  // namespace korvel::platform
