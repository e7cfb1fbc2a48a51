#pragma once

// Writing a file at a path the user names (`--out`, a save dialog's path): never through a link,
// into a FIFO or onto a device another account could have put there, and never waiting on one.
//
// - The bytes always go to a new file of this run beside the name (".{name}.{pid}.{hex}.part",
//   made by this call), synced and then moved onto the name: a reader, or a run killed midway,
//   finds the old file or the new one whole, never an emptied or a half-written one. What killed
//   runs left there is removed by the next write into that folder (run_temporary.h).
// - Where the folder that holds the name, and every folder above it, are only the user's (or
//   root's) to change, the name is the user's own: a link there is followed (each hop checked
//   again by this rule) and the file is written in the folder the last link leads to; a regular
//   file of this account is replaced keeping its mode, a missing one is made 0644 less the umask.
// - Where another account may write the holding folder (or may rename a folder above it), a link
//   or a FIFO at the name is replaced, never followed or opened.
// - Anything else there (a FIFO, a device, a socket, a folder, another account's file) is refused
//   before a byte is written, in words saying why.
// - On Windows, which keeps no mode bits, the new file gets the use's access whether it replaces
//   a file or not; no reparse point (a symbolic link, a junction) at the name is gone through, as
//   the walk to its folder goes through none: in the user's own folder one is refused ("it is a
//   symbolic link, which is not followed"), in a folder another account may write it is replaced.

#include <filesystem>
#include <string_view>

#include "core/files/file_use.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::files {

// Why nothing (or not all) was written.
struct NamedOutputError {
  enum class Kind {
    not_regular,      // a FIFO, a device, a socket: refused before a byte went anywhere
    folder,           // a folder is at the name
    another_account,  // another account's file is at the name
    refused,          // a link that is not followed, a chain of too many, past the bound
    system,           // the system's error, `system_error`
  };
  Kind kind;
  SystemError system_error;  // none but for `system`
  Error error;  // the cause alone, e.g. "it is a FIFO, not a regular file; nothing was written"
};

// Writes `bytes` as the whole file at `path` for the use (a replace_whole row such as
// uses::kUserOutput); the caller puts "writing {path}" in front of the error's words. A path of a
// form that reaches past this machine's files (named_path_forms.h) is refused before anything is
// opened.
Result<Unit, NamedOutputError> write_named_output(const std::filesystem::path& path,
                                                  std::string_view bytes, const FileUse& use);

// Replaces the whole file at `path`, a file the user keeps among the user's own settings (the
// link handler's entry, the list of default applications, the node's settings restored), where a
// dotfiles manager may keep it as a link: every folder on the way to it is reached and made as
// `folder_use` says (a link in the folder part followed only from the user's own folders), and
// the folder that holds it must be only the user's (or root's) to change, or nothing is written:
// "{folder} belongs to another user (uid N) …", "{folder} is in a folder another account may
// change, so what is kept there is not the user's own". A link at the name is followed there, each
// hop judged again by this rule; the file it leads to is replaced keeping its mode; a missing one
// is made with the use's access. The caller puts "writing {path}" in front of the error's words.
Result<Unit, NamedOutputError> replace_kept_file(const std::filesystem::path& path,
                                                 std::string_view bytes,
                                                 const FolderUse& folder_use, const FileUse& use);

}  // namespace korvel::files
