#pragma once

// Who may write a folder of the programs' own: the one rule both programs hold their folders to
// (Folder::open for programs_private and programs_shared folders, check_private_folder, the
// folders a link is followed in, and the folders on the way to a program the programs run).

#include <optional>
#include <string>
#include <string_view>

#include "core/files/open_file.h"

namespace korvel::files {

// Whether anyone but its owner may write the folder `status` describes: others may, or a group
// may that is not the private group (private_group.h) of this account, which owns the folder. A
// folder of the user's that only the user's private group may also write is the user's alone, as
// a 0700 one is; the owner itself is judged by the use's owner rule.
bool others_may_write_folder(const FileStatus& status);

// What besides its mode bits lets another account write what `status` describes, in words to put
// in a refusal's parentheses: "its access list lets uid 65534 write it", "it is on a FUSE mount
// with allow_other and without default_permissions, where the kernel checks no account's access"
// (others_way_words); none where the mode (on Windows the access list) is the whole answer.
std::optional<std::string> others_write_cause(const FileStatus& status);

// " ({cause})" of others_write_cause, or nothing: for the words of a refusal that names a folder
// another account may change.
std::string others_write_note(const FileStatus& status);

// "; mount it with `-o default_permissions`, or choose a folder on another file system" where the
// cause is a mount whose kernel checks no account's access, which no change of a mode mends, or
// nothing: for a refusal that offers no fix of its own.
std::string unchecked_mount_fix(const FileStatus& status);

// A way in, in words: "its access list lets uid 65534 write it", "… lets gid 4242 read it", "… lets
// its group (gid 0) …", "… lets every other account …", "its access list could not be read"; a
// default list's "its default access list lets uid 65534 change what is made in it" (or "read
// what is made in it"); the mount's words above.
std::string others_way_words(const OthersWay& way);

// What the folder's default access list (status.made_entries_way) would give to another account of
// what is made in it, which a folder a secret is saved in must not: none where it gives nobody,
// or only the owning group where that is the private group (private_group.h) of this account,
// which owns the folder.
std::optional<OthersWay> others_given_made_entries(const FileStatus& status);

// The fix a refusal of a folder others may write offers for `path`, in this system's words:
// "remove that access with `chmod go-w {path}` once you have checked what it holds" on Linux; on
// Windows the same with `icacls {path} /inheritance:r` and the owner's grant alone.
std::string others_write_fix(std::string_view path);
// The same for what `status` describes: on a mount whose kernel checks no account's access, where
// no mode helps, "mount it with `-o default_permissions`, or choose a folder on another file
// system".
std::string others_write_fix(std::string_view path, const FileStatus& status);

// The command that takes write access away from all but the owner of what is at `path`, in this
// system's words: "chmod go-w {path}" on Linux; on Windows "icacls \"{path}\" /inheritance:r
// /grant:r \"%USERNAME%:(OI)(CI)F\"" for a folder (its grant passed on to what it holds), the
// same with "%USERNAME%:F" for a file.
std::string others_write_removal(std::string_view path, FileKind kind);

}  // namespace korvel::files
