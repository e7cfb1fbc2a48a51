#pragma once

// What holds an opened file or folder: a file system that stores files, or something else that
// only looks like one. A program run with the machine's rights that is handed a path (an installer
// run through sudo or pkexec, given a file to report into or to read a secret from) takes it only
// where what it writes is kept as a file's bytes and what it reads is what someone wrote there:
// never a file of the kernel's own settings and views, where a report written would change the
// machine and a read would be the kernel's answer.
//
// What each system's body asks, of the handle that was opened (never the path again):
// - Linux: the file system's type (fstatfs). The kernel's own file systems are refused: proc,
//   sysfs, cgroup and cgroup2, debugfs, tracefs, securityfs, configfs, bpf, efivarfs, pstore,
//   selinuxfs, smackfs, binfmt_misc, fusectl, devpts, mqueue, hugetlbfs and the kernel's inner
//   ones (pipes, sockets, namespaces). Every other type stores files: a disk's (ext4, xfs, btrfs,
//   vfat, exFAT, ntfs3, …), memory's (tmpfs, ramfs), a network's (nfs, cifs, 9p, sshfs) and FUSE's.
// - Windows: the handle's type and its volume (GetFileType, GetVolumeInformationByHandleW). A file
//   or folder of a volume that names its file system stores files: a local volume's (NTFS, ReFS,
//   FAT32, exFAT, UDF), a share's of the network (whatever file system its server names). A pipe
//   and a device (the console, NUL, a serial port) are refused, as is a handle of a disk whose
//   volume names no file system.

#include <string>
#include <string_view>

#include "core/files/folder.h"
#include "core/files/open_file.h"
#include "core/result/result.h"

namespace korvel::files {

// What holds a handle.
enum class FileSystemClass {
  stores_files,     // a file system whose files are the bytes written to them
  kernel_settings,  // the kernel's own: its files are its settings and its views of its state
  pipe,             // a pipe (a named pipe or a FIFO's end), no file system at all
  device,           // a device (a console, a terminal, the null device) or a disk without one
};

struct FileSystemFound {
  FileSystemClass kind = FileSystemClass::device;
  // As the system names it: "ext4", "tmpfs", "fuse", "proc", "sysfs", "of type 0x…" (Linux);
  // "NTFS", "FAT32" (Windows); empty for a pipe and a device.
  std::string name;
};

// What holds the open file or folder; the error is the system's words alone.
Result<FileSystemFound> file_system_of(const OpenFile& file);
Result<FileSystemFound> file_system_of(const Folder& folder);

// Passes when what holds the file or folder stores files. Otherwise the refusal, its path after
// `what` ("the file", "the folder"): "{what} {path} is on proc, a file system of the kernel's own
// whose files are its settings and views, not on one that stores files"; "{what} {path} is a
// pipe, not a file of a file system that stores files" (and "a device"); "what holds {what}
// {path} could not be told: {the system's words}".
Status<> check_stores_files(const OpenFile& file, std::string_view what);
Status<> check_stores_files(const Folder& folder, std::string_view what);

}  // namespace korvel::files
