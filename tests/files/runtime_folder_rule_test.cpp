// The runtime folder's one rule: this account's own, and closed to its group and every other
// account, whichever of their bits is open.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/account_linux.h"
#include "core/files/runtime_folder_linux.h"

namespace korvel::files {
namespace {

struct stat folder_of(uid_t owner, mode_t mode) {
  struct stat info {};
  info.st_uid = owner;
  info.st_mode = S_IFDIR | mode;
  return info;
}

TEST(RuntimeFolderRule, OnlyAFolderOfThisAccountThatNoOtherMayReachPasses) {
  const uid_t me = ::getuid();
  const uid_t another = me == 4242 ? 4243 : 4242;
  struct Row {
    uid_t owner;
    mode_t mode;
    RuntimeFolderFault fault;
  };
  const Row rows[] = {
      {me, 0700, RuntimeFolderFault::none},
      {me, 0500, RuntimeFolderFault::none},
      {me, 01700, RuntimeFolderFault::none},  // the sticky bit gives nobody access
      {me, 0750, RuntimeFolderFault::open_to_others},
      {me, 0770, RuntimeFolderFault::open_to_others},
      {me, 0710, RuntimeFolderFault::open_to_others},  // enter alone is enough to reach a socket
      {me, 0740, RuntimeFolderFault::open_to_others},
      {me, 0720, RuntimeFolderFault::open_to_others},
      {me, 0701, RuntimeFolderFault::open_to_others},
      {me, 0704, RuntimeFolderFault::open_to_others},
      {me, 0702, RuntimeFolderFault::open_to_others},
      {me, 0777, RuntimeFolderFault::open_to_others},
      {another, 0700, RuntimeFolderFault::another_owner},
      {another, 0777, RuntimeFolderFault::another_owner},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(runtime_folder_fault(folder_of(row.owner, row.mode)), row.fault)
        << "owner " << row.owner << " mode " << std::oct << row.mode;
  }
  if (me != 0) {
    // The machine's own account is not this one: a root folder is not the runtime folder.
    EXPECT_EQ(runtime_folder_fault(folder_of(0, 0700)), RuntimeFolderFault::another_owner);
  }
}

}  // namespace
}  // namespace korvel::files
