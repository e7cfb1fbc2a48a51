// What holds an opened file or folder on Linux: the kernel's own file systems, met where this
// machine mounts them (proc and sysfs always), each named by its type and refused in words; a
// pipe; a file of the kernel's mounted over a file of a folder that stores files, asked of by its
// own holder; and the one table of types, which names the kernel's own file systems that no mount
// here shows (configfs, where the kernel has none) and the file systems that store files.

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/files/file_systems.h"
#include "core/files/file_systems_linux.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/handle_linux.h"
#include "tests/support/kernel_mounts.h"
#include "tests/support/root_needs.h"
#include "tests/support/words_of_child.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKernelsWords =
    ", a file system of the kernel's own whose files are its settings and views, not on one that "
    "stores files";

TEST(FileSystems, EachTypeIsNamedAndClassedByTheOneTable) {
  struct Case {
    std::uint64_t type;
    const char* name;
    FileSystemClass kind;
  };
  const Case cases[] = {
      {PROC_SUPER_MAGIC, "proc", FileSystemClass::kernel_settings},
      {SYSFS_MAGIC, "sysfs", FileSystemClass::kernel_settings},
      {CGROUP_SUPER_MAGIC, "cgroup", FileSystemClass::kernel_settings},
      {CGROUP2_SUPER_MAGIC, "cgroup2", FileSystemClass::kernel_settings},
      {DEBUGFS_MAGIC, "debugfs", FileSystemClass::kernel_settings},
      {TRACEFS_MAGIC, "tracefs", FileSystemClass::kernel_settings},
      {SECURITYFS_MAGIC, "securityfs", FileSystemClass::kernel_settings},
      {0x62656570, "configfs", FileSystemClass::kernel_settings},
      {BPF_FS_MAGIC, "bpf", FileSystemClass::kernel_settings},
      {EFIVARFS_MAGIC, "efivarfs", FileSystemClass::kernel_settings},
      // binfmt_misc's register file takes a new interpreter, fusectl's files end FUSE
      // connections; devpts, mqueue and hugetlbfs hold terminals, queues and memory.
      {BINFMTFS_MAGIC, "binfmt_misc", FileSystemClass::kernel_settings},
      {0x65735543, "fusectl", FileSystemClass::kernel_settings},
      {DEVPTS_SUPER_MAGIC, "devpts", FileSystemClass::kernel_settings},
      {0x19800202, "mqueue", FileSystemClass::kernel_settings},
      {HUGETLBFS_MAGIC, "hugetlbfs", FileSystemClass::kernel_settings},
      {PIPEFS_MAGIC, "pipefs", FileSystemClass::pipe},
      {0xef53, "ext4", FileSystemClass::stores_files},
      {TMPFS_MAGIC, "tmpfs", FileSystemClass::stores_files},
      {0x65735546, "fuse", FileSystemClass::stores_files},
      {0x6969, "nfs", FileSystemClass::stores_files},
      {0x4d44, "vfat", FileSystemClass::stores_files},
      {0x794c7630, "overlayfs", FileSystemClass::stores_files},
      // f_type is a signed word on some architectures: the same type, sign-extended.
      {0xffffffff9123683eull, "btrfs", FileSystemClass::stores_files},
      // A type the table does not know is one of a file system that stores files.
      {0x12345678, "of type 0x12345678", FileSystemClass::stores_files},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileSystemFound found = detail::file_system_of_type(c.type);
    EXPECT_EQ(found.name, c.name);
    EXPECT_EQ(found.kind, c.kind);
  }
}

// Each of the kernel's own file systems this machine mounts, at its mount point: refused by what
// holds the folder, in words that name its type.
TEST(FileSystems, TheKernelsOwnFileSystemsAreRefusedWhereTheyAreMounted) {
  int met = 0;
  for (const char* type : {"proc", "sysfs", "cgroup", "cgroup2", "debugfs", "tracefs", "securityfs",
                           "configfs", "bpf", "devpts", "binfmt_misc", "fusectl"}) {
    const auto point = korvel::testing::mount_of_type(type);
    if (!point) continue;
    SCOPED_TRACE(point->string());
    ++met;
    auto folder = Folder::open(*point, uses::kPairingCodeFolder);
    ASSERT_TRUE(folder) << folder.error().full_text();
    auto found = file_system_of(*folder);
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(found->name, type);
    EXPECT_EQ(found->kind, FileSystemClass::kernel_settings);
    const auto checked = check_stores_files(*folder, "the folder");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message,
              "the folder " + point->string() + " is on " + type + kKernelsWords);
  }
  EXPECT_GE(met, 2) << "proc and sysfs are mounted where the programs run";

  // A file of proc itself: this process's name.
  const fs::path own = fs::path("/proc") / std::to_string(::getpid());
  auto folder = Folder::open(own, uses::kPairingCodeFolder);
  ASSERT_TRUE(folder) << folder.error().full_text();
  auto name = folder->open_file(*Name::of("comm"), uses::kPairingCodeTaken);
  ASSERT_TRUE(name) << name.error().full_text();
  const auto checked = check_stores_files(*name, "the file");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message,
            "the file " + (own / "comm").string() + " is on proc" + kKernelsWords);
}

TEST(FileSystems, APipeIsNoFileOfAFileSystemThatStoresFiles) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd writer = own_fd(ends[1]);
  auto reader = OpenFile::adopt(own_fd(ends[0]), "pipe:[reader]");
  ASSERT_TRUE(reader) << reader.error().full_text();
  const auto checked = check_stores_files(*reader, "the file");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message,
            "the file pipe:[reader] is a pipe, not a file of a file system that stores files");
}

// What holds the file is asked of the file's own handle: a file of proc mounted over a file of a
// folder that stores files is refused, while its folder passes. In a mount namespace of a child's
// own.
TEST(FileSystems, AFileMountedOverAnotherIsAskedOfByItsOwnHolder) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::mount);
  std::random_device random;
  const fs::path place =
      fs::temp_directory_path() / ("korvel-file-systems-" + std::to_string(random()));
  fs::create_directory(place);
  std::ofstream(place / "file").close();
  const auto child = korvel::testing::words_of_child([&](bool& failed) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/proc/self/comm", (place / "file").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      failed = true;
      return std::string("could not mount over the file");
    }
    auto folder = Folder::open(place, uses::kPairingCodeFolder);
    if (!folder) return folder.error().full_text();
    auto file = folder->open_file(*Name::of("file"), uses::kPairingCodeTaken);
    if (!file) return file.error().full_text();
    const auto folder_checked = check_stores_files(*folder, "the folder");
    const auto file_checked = check_stores_files(*file, "the file");
    return std::string(folder_checked ? "the folder passes; " : "the folder is refused; ") +
           (file_checked ? std::string("the file passes") : file_checked.error().message);
  });
  fs::remove_all(place);
  EXPECT_EQ(child.end.status, std::optional(0)) << korvel::testing::describe(child.end);
  EXPECT_EQ(child.said, "the folder passes; the file " + (place / "file").string() + " is on proc" +
                            kKernelsWords);
}

}  // namespace
}  // namespace korvel::files
