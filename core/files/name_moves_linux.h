#pragma once

// The Linux body's moves of a name that must not replace another, and its swap of two names: the
// one way every such move of the programs goes, on every file system a home may lie on. For the
// bodies alone (folder_linux.cpp, durable_copy_linux.cpp); neither syncs a folder: the caller
// syncs the folders as it does after renameat2.
//
// A move that keeps a held name is renameat2(RENAME_NOREPLACE) where the file system takes the
// flag. Where it refuses it (EINVAL, ENOSYS: NFS, 9p, sshfs and many FUSE file systems answer so
// to any flag), the entry takes its new name as a second name (link(2), which never replaces a
// held one) and loses its old one (unlink(2)); a crash between leaves one file under both names.
// Where hard links are refused too (EPERM, EOPNOTSUPP, EMLINK, ENOSYS: vfat, many FUSE file
// systems), the new name is claimed by an entry this call makes (O_CREAT|O_EXCL holding the mark
// of this run's move, move_claim.h, synced; or mkdir for a folder) and the entry renamed onto the
// claim, which the rename replaces whole. A crash between leaves the mark at the name, beside the
// entry under its old name: whoever judges the name next (Folder::holder_of, and Folder's renames
// that refuse a held name) removes a mark of a run that has ended, and the name is free again.
// What a crash leaves in the instant between the claim's making and its mark is an empty file, and
// a folder's claim is an empty folder: neither names its run, so neither is taken for a leftover.
// In each way a held name answers EEXIST and nothing is moved.
//
// A swap is renameat2(RENAME_EXCHANGE) where the file system takes it. Where it refuses the flag,
// `other` gets a second name ".{one}.{pid}.{hex}.tmp" (link(2)), `one` is renamed over `other`
// and the second name then over `one`: `other` leads to a file at every step, and a crash leaves
// either both as they were (with that second name of `other`'s file, a temporary of an ended run
// that Folder::replace sweeps), or `other` swapped and the old entry under that second name.
// Where hard links are refused too, nothing is changed and the flag's refusal is answered, as
// where no two names swap (the caller's way for such systems).

#include "core/files/os_error.h"

namespace korvel::files::detail {

SystemError move_keeping_held_name(int from_folder, const char* from, int to_folder,
                                   const char* to);
SystemError swap_names(int folder, const char* one, const char* other);

}  // namespace korvel::files::detail
