#pragma once

// Writing a file at a path the user names (`--out`, a save dialog's path): never through a link,
// into a FIFO or onto a device another account could have put there, and never waiting on one.
// What is at the name is judged by its kind (FileKind) and its owner, never opened.
//
// - The bytes always go to a new file of this run beside the name (".{name}.{pid}.{hex}.part",
//   made by this call), synced and then moved onto the name: a reader, or a run killed midway,
//   finds the old file or the new one whole, never an emptied or a half-written one. What killed
//   runs left there is removed by the next write into that folder (run_temporary.h).
// - Where the folder that holds the name, and every folder above it, are only the user's (or
//   root's) to change (own_folders.h: on Windows no folder of the way may be written by another
//   account), the name is the user's own. A link there is followed, each hop checked again by
//   this rule, and the file is written in the folder the last link leads to; on Windows no link is
//   followed (link_hops.h) and one there is refused ("it is a symbolic link, which is not
//   followed"). This account's regular file there is replaced keeping its access: on Linux its
//   mode bits; on Windows, which keeps no mode bits, the new file gets the use's FileAccess. A
//   missing one is made as the user's own files are (FileAccess::as_the_users_files) within what
//   the use's access allows: on Linux 0666 less the umask, then no more than the use's mode (so
//   0644 less the umask for a file others may read); on Windows the use's access.
// - There, anything else at the name is refused before a byte is written, in words saying why: a
//   folder, what is no regular file (a FIFO, a device, a socket: "it is a FIFO, not a regular
//   file"), another account's file (one whose owner the use's OwnerRule refuses).
// - Where another account may write the holding folder (or may rename a folder above it), what is
//   at the name is replaced, never followed or opened (a link, a FIFO, a device, a socket, this
//   account's own file, whose access is kept as above), except a folder or another account's
//   regular file, which are refused. On Windows a pipe or a device is never an entry of a folder
//   (a path naming one is refused by its form, named_path_forms.h), so there only links, folders
//   and files meet this rule.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/file_use.h"
#include "core/files/folder.h"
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
// A path held as text is UTF-8 and becomes a path through path_of_utf8 (path_text.h), never
// through the system's narrow code page, which would name another file on Windows.
Result<Unit, NamedOutputError> write_named_output(const std::string& path, std::string_view bytes,
                                                  const FileUse& use) = delete;
Result<Unit, NamedOutputError> write_named_output(std::string_view path, std::string_view bytes,
                                                  const FileUse& use) = delete;
Result<Unit, NamedOutputError> write_named_output(const char* path, std::string_view bytes,
                                                  const FileUse& use) = delete;

// A named output made ready before its bytes are known: the path walked and judged and the new
// file beside the name made, as write_named_output does them, so that a command that has
// something done elsewhere first (a node asked to act) tells an output that cannot be written
// before anything is done. `finish` writes the bytes, syncs them and moves the new file onto the
// name, judging what is at the name again first (a folder or another account's file put there
// since is refused, nothing written); dropped unfinished, the new file goes and the name is as it
// was. The errors are write_named_output's.
class PreparedOutput {
 public:
  PreparedOutput(PreparedOutput&& other) noexcept;
  PreparedOutput& operator=(PreparedOutput&&) = delete;
  ~PreparedOutput();

  Result<Unit, NamedOutputError> finish(std::string_view bytes);

 private:
  friend struct PreparedOutputMaker;
  PreparedOutput(Folder folder, Name name, Folder::Made made, const FileUse& use)
      : folder_(std::move(folder)), name_(std::move(name)), made_(std::move(made)), use_(&use) {}

  Folder folder_;
  Name name_;
  std::optional<Folder::Made> made_;  // none once finished or handed on
  const FileUse* use_;
};
Result<PreparedOutput, NamedOutputError> prepare_named_output(const std::filesystem::path& path,
                                                              const FileUse& use);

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

// Gives `made`, a new file of this run in `folder` that is about to be moved onto `onto`, what a
// replacement keeps of this account's regular file at `onto` (the rule above): on Linux its
// mode's permission bits, so that a file the user keeps 0600 is never opened to others by what
// takes its place; on Windows, which keeps no mode bits, nothing. Anything else at `onto`
// (nothing, a link, a FIFO, another account's file) leaves `made` as it is. The error is the
// cause alone.
Status<> keep_access_of_replaced(const Folder& folder, const Name& made, const Name& onto);

namespace detail {

// The body's calls the rules above are written on.
//
// What a new file replacing the entry at the name keeps of it: on Linux its mode's permission
// bits; on Windows nothing (the new file gets the use's access).
struct KeptAccess {
  std::uint32_t mode_bits = 0;
};
// What is at the name, a link there not followed, and what a replacement would keep of it; none
// when nothing is there.
struct FoundAtName {
  FileStatus status;
  KeptAccess kept;
};
Result<std::optional<FoundAtName>, NamedOutputError> found_at_name(const Folder& folder,
                                                                   const Name& name);

// The access the new file beside the name has before a byte goes in.
struct NewFileAccess {
  enum class Kind {
    kept,                           // the replaced file's own (`kept`)
    as_the_users_files_within_use,  // as the user's own new files are, within the use's access
    of_the_use,                     // the use's access
  };
  Kind kind;
  KeptAccess kept;
};
// Makes the new file "{prefix}{pid}.{hex}{suffix}" beside the name for the use, with `access`.
Result<Folder::Made, NamedOutputError> make_new_file_beside(const Folder& folder,
                                                            std::string_view prefix,
                                                            std::string_view suffix,
                                                            const FileUse& use,
                                                            const NewFileAccess& access);

}  // namespace detail

}  // namespace korvel::files
