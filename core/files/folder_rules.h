#pragma once

// The folder door's rules that each system's body holds its calls to (folder.cpp): which folders
// are the programs' own, the names nobody can guess, and the words of a file the door refuses.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/files/account.h"
#include "core/files/file_use.h"
#include "core/files/folder.h"
#include "core/files/open_file.h"
#include "core/result/result.h"

namespace korvel::files::detail {

// A folder the programs keep their own files in (programs_private, programs_shared).
bool is_programs_own(FolderKind kind);

// 32 hex digits from the system's random source; a source that gives none ends the program, as a
// secret made without one would: a name another account could guess is no temporary's.
std::string random_hex();

// "{shown} is a symbolic link, which is not followed", or "{shown} is not a regular file: it is
// {kind's words}".
Error kind_refusal(const std::string& shown, FileKind kind);

// The words of a folder's refusals that both bodies give: "{path} is not a folder" (`found` the
// kind there, a link's "{path} is a symbolic link, which is not followed"), "creating {path}:
// {the system's words}", "{shown}: {purpose} is not opened this way" (a use whose opening a
// Folder does not make), "{shown} is there already, and is not replaced", and a listing past its
// use's bound: "{path} holds more than {bound} entries".
Error subfolder_refusal(const std::filesystem::path& path, FileKind found);
Error creating_failure(const std::filesystem::path& path, const SystemError& error);
Error opening_refusal(const std::string& shown, const FileUse& use);
Error held_name_refusal(const std::string& shown);
Error listing_bound_refusal(const std::filesystem::path& path, std::size_t bound);

// Whether the body's error of a second name made (Renaming::link) says that the file system makes
// no second names at all, rather than that this one failed: on Linux EPERM, EOPNOTSUPP, EMLINK,
// ENOSYS or EINVAL (vfat, exFAT, many FUSE file systems), on Windows ERROR_INVALID_FUNCTION or
// ERROR_NOT_SUPPORTED (FAT volumes).
bool second_names_refused(const SystemError& error);

// "{shown} {owner refusal}; {owner fix}" when `owner` fails `rule`; none when it passes.
std::optional<Error> file_owner_refusal(const std::string& shown, const AccountId& owner,
                                        OwnerRule rule);

// Whether nobody but the account may enter the runtime folder `folder` (at `path`): on Linux its
// mode is 0700 ("{path} may be entered by group or others (mode NNNN); the runtime folder must be
// 0700"); the Windows body reads no right to enter and passes, who may write it being
// check_folder's to judge.
Status<> check_runtime_entry(NativeHandle folder, const std::filesystem::path& path);

// The body's removal of the emptied folder `name` of `parent`: none when it is gone (or was not
// there), or the system's error.
SystemError remove_empty_folder(const Folder& parent, const Name& name);

// The body's steps of a tree's removal (folder_removal.h). The folder `name` of `parent` opened
// for a walk within it, never through a link ("{path} is a symbolic link, which is not followed",
// "{path} is not a folder"), with its status as opened and `use` (its listing's bound) to carry;
// nothing else about it is checked here. And the removal of the entry `name` of `parent` that is
// no folder (a file, a socket, a link whatever it leads to: the link itself): none when it is gone,
// or the system's error.
Result<Folder> open_folder_within(const Folder& parent, const Name& name, const FolderUse& use);
SystemError remove_entry_of_tree(const Folder& parent, const Name& name);

}  // namespace korvel::files::detail
