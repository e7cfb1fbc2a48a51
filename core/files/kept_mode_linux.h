#pragma once

// Whether a file or folder made owner-only stays so: some file systems keep no mode of their own
// (vfat and exFAT with the usual umask=022 show every file 0644 and every folder 0755, as do many
// FUSE file systems and some network mounts), so that a mode asked for is taken without a word
// and dropped. For the Linux bodies alone (owner_only_file_linux.cpp, folder_linux.cpp,
// own_folders_linux.cpp).

#include <sys/types.h>

#include <string>

#include "core/result/result.h"

namespace korvel::files::detail {

// The mode read back from the descriptor once it was given `asked` (0600, 0700): none when it has
// no bit for group or others that `asked` has not; else the cause in words, naming the file
// system's kind (statfs: "vfat", "fuse", "nfs", "9p", …) and the fix: "the file system there
// ({kind}) does not keep the owner-only mode {asked}: it shows {mode}, which lets other accounts
// read it; nothing was saved. Mount it with an option that gives its files to their owner alone
// (such as umask=077, or fmask=0177 and dmask=0077), or choose a folder on another file system".
// A mode kept on a mount whose kernel checks no account's access (a FUSE mount with allow_other
// and without default_permissions) guards nothing: refused in check_mount_checks_access's words
// (file_status_linux.h). The mode's group bits bound every entry of an access list (its mask),
// so a mode kept owner-only leaves no entry a way in.
Status<> check_owner_only_kept(int fd, mode_t asked);

// The file system's kind that holds the open descriptor, as the words above name it.
std::string file_system_kind(int fd);

}  // namespace korvel::files::detail
