// What holds a descriptor on Linux: its file system's type as fstatfs gives it, named and classed
// by one table.

#include "core/files/file_systems_linux.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <fmt/format.h>

#include "core/files/handle_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"

namespace korvel::files {

namespace detail {

namespace {

// One row of the table that file_system_of_type searches. It holds only plain values and pointers
// to literals, so the whole table can be constexpr.
struct Type {
  std::uint32_t magic;
  // The name a refusal shows. One magic may cover several file systems: ext2 and ext3 share
  // ext4's, so they are reported as "ext4" too.
  const char* name;
  FileSystemClass kind;
};

// Also the class given to a type that no row matches, not just shorthand for the rows.
constexpr auto kStores = FileSystemClass::stores_files;
constexpr auto kKernel = FileSystemClass::kernel_settings;

// The types a home or a folder of it may lie on, then the kernel's own (<linux/magic.h>, and the
// kernel's sources for the few it leaves out: configfs, fusectl, mqueue, nfsd, rpc_pipefs).
constexpr Type kTypes[] = {
    {0x4d44, "vfat", kStores},
    {0x2011bab0, "exfat", kStores},
    {0x5346544e, "ntfs", kStores},
    {0x7366746e, "ntfs3", kStores},
    {0x65735546, "fuse", kStores},
    {0x6969, "nfs", kStores},
    {0x01021997, "9p", kStores},
    {0xff534d42, "cifs", kStores},
    {0xfe534d42, "smb2", kStores},
    {0x517b, "smb", kStores},
    {0x9660, "iso9660", kStores},
    {0x15013346, "udf", kStores},
    {0x4244, "hfs", kStores},
    {0x482b, "hfsplus", kStores},
    {TMPFS_MAGIC, "tmpfs", kStores},
    {RAMFS_MAGIC, "ramfs", kStores},
    {0xef53, "ext4", kStores},
    {0x9123683e, "btrfs", kStores},
    {0x58465342, "xfs", kStores},
    {0x794c7630, "overlayfs", kStores},
    {0x2fc12fc1, "zfs", kStores},
    {0x73717368, "squashfs", kStores},
    {0xe0f5e1e2, "erofs", kStores},
    {0xf2f52010, "f2fs", kStores},
    {0x00c36400, "ceph", kStores},
    {0x47504653, "gpfs", kStores},
    {0x0bd00bd0, "lustre", kStores},
    {0x5346414f, "afs", kStores},
    {PROC_SUPER_MAGIC, "proc", kKernel},
    {SYSFS_MAGIC, "sysfs", kKernel},
    {CGROUP_SUPER_MAGIC, "cgroup", kKernel},
    {CGROUP2_SUPER_MAGIC, "cgroup2", kKernel},
    {DEBUGFS_MAGIC, "debugfs", kKernel},
    {TRACEFS_MAGIC, "tracefs", kKernel},
    {SECURITYFS_MAGIC, "securityfs", kKernel},
    {0x62656570, "configfs", kKernel},
    {BPF_FS_MAGIC, "bpf", kKernel},
    {EFIVARFS_MAGIC, "efivarfs", kKernel},
    {PSTOREFS_MAGIC, "pstore", kKernel},
    {SELINUX_MAGIC, "selinuxfs", kKernel},
    {SMACK_MAGIC, "smackfs", kKernel},
    {AAFS_MAGIC, "apparmorfs", kKernel},
    {BINFMTFS_MAGIC, "binfmt_misc", kKernel},
    {0x65735543, "fusectl", kKernel},
    {DEVPTS_SUPER_MAGIC, "devpts", kKernel},
    {0x19800202, "mqueue", kKernel},
    {HUGETLBFS_MAGIC, "hugetlbfs", kKernel},
    {RDTGROUP_SUPER_MAGIC, "resctrl", kKernel},
    {AUTOFS_SUPER_MAGIC, "autofs", kKernel},
    {USBDEVICE_SUPER_MAGIC, "usbdevfs", kKernel},
    {OPENPROM_SUPER_MAGIC, "openpromfs", kKernel},
    {XENFS_SUPER_MAGIC, "xenfs", kKernel},
    {0x6e667364, "nfsd", kKernel},
    {0x67596969, "rpc_pipefs", kKernel},
    {PIPEFS_MAGIC, "pipefs", FileSystemClass::pipe},
    {SOCKFS_MAGIC, "sockfs", kKernel},
    {NSFS_MAGIC, "nsfs", kKernel},
    {ANON_INODE_FS_MAGIC, "anon_inodefs", kKernel},
    {BDEVFS_MAGIC, "bdev", kKernel},
    {DMA_BUF_MAGIC, "dmabuf", kKernel},
    {SECRETMEM_MAGIC, "secretmem", kKernel},
    {DAXFS_MAGIC, "dax", kKernel},
    {DEVMEM_MAGIC, "devmem", kKernel},
};

}  // namespace

// Takes 64 bits so that callers can pass f_type as they got it. Where f_type is a signed 32-bit
// word, cifs's 0xff534d42 is negative and widens to 0xffffffffff534d42; the cast cuts it back to
// 0xff534d42, which matches its row.
FileSystemFound file_system_of_type(std::uint64_t type) {
  // f_type is a signed word on some architectures: its low 32 bits are the magic.
  const auto magic = static_cast<std::uint32_t>(type);
  // The first match wins, so a second row with the same magic would never be reached; otherwise
  // the rows' order does not matter.
  for (const Type& known : kTypes) {
    if (known.magic == magic) return FileSystemFound{known.kind, known.name};
  }
  // An unmatched type passes check_stores_files: 0x1234 gives stores_files, named "of type
  // 0x1234". A kernel file system is therefore refused only through a row of its own.
  return FileSystemFound{kStores, fmt::format("of type {:#x}", magic)};
}

Result<FileSystemFound> file_system_of_descriptor(int fd) {
  // The word struct is required here, because the function statfs hides the type of the same name.
  struct statfs info {};
  // errno is read before any other call could change it. The text names no path; check_found puts
  // the path in front.
  if (::fstatfs(fd, &info) != 0) return make_error(os_error_text(errno));
  return file_system_of_type(static_cast<std::uint64_t>(info.f_type));
}

}  // namespace detail

// The Windows body defines this same function and the Folder one, so a build takes just one of the
// two bodies.
Result<FileSystemFound> file_system_of(const OpenFile& file) {
  return detail::file_system_of_descriptor(fd_of(NativeAccess::handle(file)));
}

// The answer is for the folder itself. An entry beneath it may lie on another mount, so a file
// opened there needs its own check.
Result<FileSystemFound> file_system_of(const Folder& folder) {
  return detail::file_system_of_descriptor(fd_of(NativeAccess::handle(folder)));
}

}  // namespace korvel::files
