#pragma once

// Whether a file or folder made owner-only stays so: some file systems keep no mode of their own
// (vfat and exFAT with the usual umask=022 show every file 0644 and every folder 0755, as do many
// FUSE file systems and some network mounts), so that a mode asked for is taken without a word
// and dropped; others refuse to set one at all (fusefat's chmod is ENOSYS, vfat's EPERM for a mode
// it cannot show). For the Linux bodies alone (owner_only_file_linux.cpp, folder_linux.cpp,
// own_folders_linux.cpp, store_linux.cpp, named_output_linux.cpp, output_file_linux.cpp,
// durable_copy_linux.cpp, the program's placing).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/file_use.h"
#include "core/result/result.h"

namespace korvel::files::detail {

// The mode read back from the descriptor once it was given `asked` (0600, 0700): none when it has
// no bit for group or others that `asked` has not; else the cause in words, naming the file
// system's kind (statfs: "vfat", "fuse", "nfs", "9p", …) and the fix (mode_not_kept_words of
// file_system_refusal.h), of the kind FileSystemRefusal::mode_not_kept. A mode kept on a mount
// whose kernel checks no account's access (a FUSE mount with allow_other and without
// default_permissions) guards nothing: refused in check_mount_checks_access's words
// (file_status_linux.h). The mode's group bits bound every entry of an access list (its mask),
// so a mode kept owner-only leaves no entry a way in.
Status<> check_owner_only_kept(int fd, mode_t asked);

// Gives what is open at `fd`, a file or folder this program just made (or one whose whole content
// it is about to write), the mode `asked` whatever the umask took, and judges what the file system
// keeps of it: the one rule of every mode the Linux bodies give.
// - The mode is set: where `secret` is held, a mode read back that lets others in where `asked`
//   does not is refused (check_owner_only_kept).
// - The file system refuses to set a mode at all (ENOSYS, EPERM or EOPNOTSUPP): it is a mount that
//   keeps no mode. What holds no secret (none, or as_kept: the file it replaces was shown so too)
//   keeps the mode it shows there. A secret (held, `asked` owner-only) is refused in words naming
//   the file system and the fix (FileSystemRefusal::mode_not_set), or, where what this program made
//   shows another account as its owner (a disk mounted for that account, whose chmod only its owner
//   may make), in the words of such a mount (FileSystemRefusal::shown_as_another_account).
// - Any other failure: the system's words.
// The error is the cause alone; the caller puts the path in front of it (said_at) and removes what
// it made.
Status<> give_kept_mode(int fd, mode_t asked, Secret secret);

// Whether a chmod failed with `error` as a file system that sets no mode answers one: FUSE file
// systems without one (fusefat's is ENOSYS), vfat and exfat refusing a mode they cannot show
// (EPERM), one of a file only its owner may change (a disk mounted for another account).
bool mode_refusal(int error);

// The file system's kind that holds the open descriptor, as the words above name it.
std::string file_system_kind(int fd);

// Where making the entry `name` in the folder open at `folder` failed with `error`, the file
// system's refusal, the words alone: a read-only mount (EROFS), FileSystemRefusal::read_only; a
// name the file system takes in no name, when the name holds what FAT, exFAT and NTFS take in none
// (characters_no_disk_name_takes) and the failure is one such a file system answers for it (EINVAL
// the kernel's vfat, EPERM fusefat, ENOENT exfat-fuse), the folder still there,
// FileSystemRefusal::name_not_taken. None otherwise.
std::optional<Error> making_refused(int folder, std::string_view name, int error);

}  // namespace korvel::files::detail
