#pragma once

// A file opened once and checked once: the descriptor with the status it was checked against.
// Every later read, write or sync goes through the descriptor, never the path again, so what was
// checked is what is used. Made by a Folder (folder.h) for a name in it, or by open_named_file for
// a path a peer or the user names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/files/account.h"
#include "core/files/file_use.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::files {

// A file's identity on this machine: which volume holds it and which file of that volume it is
// (device and inode on Linux; a volume's serial number and a 128-bit file id on Windows). Only the
// door's bodies fill it and read it; above them it is only compared.
class FileIdentity {
 public:
  FileIdentity() = default;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

 private:
  friend struct FileIdentityBody;

  std::uint64_t volume_ = 0;
  std::array<std::uint8_t, 16> file_{};
};

enum class FileKind { regular, folder, link, fifo, character_device, block_device, socket, other };

// "a regular file", "a folder", "a symbolic link", "a FIFO", "a character device", …
std::string_view file_kind_words(FileKind kind);

// What lets another account reach a file where its mode bits do not say it all: named in the words
// of a refusal (folder_writers.h: others_access_words). Only the Linux body fills it; the Windows
// body reads the access list whole and says it in its own words.
struct OthersWay {
  enum class By : std::uint8_t {
    access_list,          // an entry of its POSIX access list, through the list's mask
    default_access_list,  // an entry of a folder's default access list: what is made in it
    unchecked_mount,      // a FUSE mount with allow_other and without default_permissions,
                          // where the kernel checks no account's access
  };
  enum class Whom : std::uint8_t {
    account,       // a named account's entry (`id` its uid)
    group,         // a named group's entry (`id` its gid)
    owning_group,  // the owning group's entry (`id` its gid)
    others,        // the entry of every other account
    unread,        // a list that is there but could not be read: taken as anyone's way in
  };
  By by = By::access_list;
  Whom whom = Whom::unread;
  std::uint32_t id = 0;
  bool write = true;  // what it grants: write (else read alone)
  // The owning group's (for `owning_group`): whether it is the user's private group is the
  // rule's to ask (folder_writers.h).
  GroupId group{};
};

struct FileStatus {
  FileIdentity identity;
  FileKind kind = FileKind::other;
  AccountId owner;
  std::uint64_t size = 0;
  // Whether an account other than its owner may write it, as each body reads the file's access:
  // on Linux everything the system grants (posix_access.h): its mode's group or others write
  // bits, and where it has a POSIX access list every entry that grants write to an account other
  // than the owner through the list's mask, or a FUSE mount that checks no account's access; on
  // Windows its access list, a grant of any write right (data, appending, attributes, the access
  // list, the owner, deletion) to anyone but the owner, the local system account (SYSTEM) and
  // the Administrators group, which may take any file anyway. A file whose access cannot be read
  // is one others may write.
  bool others_may_write = false;
  // The group, when its members are the only others who may write it: on Linux its owning group,
  // when the mode's group bit (or, where there is an access list, the owning group's entry through
  // the mask, never the mask alone) is all that grants write; on Windows, where an access list may
  // name many, the one group it grants write to when it grants none to any other account or
  // group. None otherwise.
  std::optional<GroupId> group_that_may_write{};
  // What besides the mode grants that write, for the words of a refusal; none where the mode
  // bits (on Windows the access list) are the whole answer.
  std::optional<OthersWay> others_write_way{};
  // A folder's: the first entry of its default access list that would give what is made in it to
  // an account other than the owner to read or write (the owning group's among them; Linux alone,
  // which reads it only of a folder opened), which a folder a secret is saved in must not have.
  std::optional<OthersWay> made_entries_way{};
  // Whether an account other than its owner and the machine's own may read its data, by its
  // access list on Windows, where a file copied in or unpacked from elsewhere keeps the list it
  // was given there. Linux leaves it unread (false): there a private file's folder, 0700, keeps
  // every other account from it whatever its mode.
  bool others_may_read = false;
  // The file's change time, in ns since the Unix epoch: it moves on every change of the file's
  // content or metadata (a write, a rename, a new owner or mode), so that a file made afresh
  // under a reused identity has another. Linux's st_ctime, which no call sets back; Windows'
  // ChangeTime of FILE_BASIC_INFO (change_time.h converts it), which its owner could set
  // through SetFileInformationByHandle. So callers may rely on this alone: two looks at a file
  // that give the same identity, size and change time saw the same file unchanged, unless its
  // owner meant to hide a change. It is no wall clock to show or to order files by.
  std::int64_t changed_ns = 0;
  // When its content last changed (ns since the epoch), as its writer may have set it: its age.
  std::int64_t modified_ns = 0;
};

struct NativeAccess;

class OpenFile {
 public:
  OpenFile(UniqueFd fd, FileStatus status, std::filesystem::path path)
      : fd_(std::move(fd)), status_(status), path_(std::move(path)) {}
  // A descriptor another door opened (and checked by its own rule), with its status as it is now.
  static Result<OpenFile> adopt(UniqueFd fd, std::filesystem::path path);

  // What the file was checked against when it was opened.
  const FileStatus& status() const { return status_; }
  // The path it was opened by, for words only: it is never opened again.
  const std::filesystem::path& path() const { return path_; }

  // Up to `into.size()` bytes from `offset` (fewer at the end); the error is the system's.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> into) const;
  // The window of at most `size` bytes at `offset`, read whole unless the end comes first.
  Result<std::string> read_window(std::uint64_t offset, std::size_t size) const;
  // Every byte written at the file's position (its end when appending).
  Status<> write(std::string_view bytes);
  Status<> truncate(std::uint64_t size);
  // Reserves room on the disk for `bytes` from its start without changing its size, so that a
  // full disk is told now rather than at a later write; where the file system reserves no room
  // (EOPNOTSUPP: many FUSE and network file systems), past the account's file-size limit (EFBIG),
  // and on Windows, nothing is done. A truncate gives the room back.
  Status<> reserve(std::uint64_t bytes);
  // Its content and size on the disk before it answers (fsync; FlushFileBuffers on Windows, on
  // the write handle every file the door writes is opened with).
  Status<> sync();
  // The status as it is now, from the descriptor.
  Result<FileStatus> current_status() const;
  // Copies what this file holds from its position to `to`'s, as copy_contents does
  // (durable_copy.h): with a `stop` that can stop, given up once it is ready. The error is the
  // cause alone.
  Status<> copy_into(OpenFile& to, StopToken stop = {}) const;
  // Closes now; a failed close is the error (it can be the only sign written bytes did not land).
  Status<> close();
  // The checked descriptor, for a holder that keeps it in a type of its own (a log's writer).
  UniqueFd take_descriptor() && { return std::move(fd_); }

 private:
  friend struct NativeAccess;

  UniqueFd fd_;
  FileStatus status_;
  std::filesystem::path path_;
};

// Opens the file at `path` a peer or the user names for the use (its opening must be `read`):
// without blocking (a FIFO is refused at once), without following a link at its end when the use
// says so, a regular file only, owned as the use allows. Each refusal says why, after the path:
// "{path} is a symbolic link, which is not followed", "{path} is not a regular file: it is a
// FIFO", "{path} belongs to another user (uid N) …"; a file that is not there is "{path}: No such
// file or directory (os error 2)". The folder that holds it is reached one folder at a time, a link
// in the folder part followed only from a folder the user alone may change (named_output.h's
// rule): "{link} is a symbolic link in a folder another account may change, which is not
// followed". A use whose links are `followed_in_own_folders` follows a link at the name by the
// same rule, and opens the file at its end beneath its folder. On Windows no link is followed
// (link_hops.h), in the folder part or at the name: "{path} is a symbolic link, which is not
// followed". Before anything is opened, a path
// of a form that reaches past this machine's files (on Windows a share, a pipe or a device, a
// reserved device name, a stream: named_path_forms.h) is refused in words.
Result<OpenFile> open_named_file(const std::filesystem::path& path, const FileUse& use);
// A path held as text is UTF-8 and becomes a path through path_of_utf8 (path_text.h), never
// through the system's narrow code page, which would name another file on Windows.
Result<OpenFile> open_named_file(const std::string& path, const FileUse& use) = delete;
Result<OpenFile> open_named_file(const char* path, const FileUse& use) = delete;
// How a refusal of the file at a path names it, the kind of the door's refusals of a file it was
// asked to open (open_named_file's, a Folder's): "{path} {words}" ("… is a symbolic link, which
// is not followed", "… belongs to another user …"), "{path}: {words}" (the system's), "{path} is
// not a regular file: it is {its kind's words}".
enum class PathRefusal { path_then_words, path_then_system_words, not_a_regular_file };

// A refusal of `kind` of the file at `shown`, composed in the kind's form; the path and the
// words travel apart in its subject (Error::subject), for a caller that names the path itself.
Error path_refusal(PathRefusal kind, std::string shown, std::string words);
// A failure of no kind whose message begins with the path in the form `form` (its words after the
// path or the system's after "{path}: "), with the same subject.
Error path_failure(PathRefusal form, std::string shown, std::string words);

// The words of `failure` after `path`, for a caller that names the path itself: "is a symbolic
// link, which is not followed", "No such file or directory (os error 2)", "is not a regular
// file: it is a FIFO", its causes after them. The whole text of a failure that names another path
// first, or none.
std::string words_after(const std::filesystem::path& path, const Error& failure);

// open_named_file's refusal of `path` as its cause alone, for a caller that puts the path in front
// itself: "not a regular file: the path leads to a FIFO", "it is a symbolic link, which is not
// followed", the system's words after "{path}: ". Told by its kind; a refusal that names another
// path (a folder on the way, a link's end) has none and is kept whole.
Error named_file_refusal_cause(const std::filesystem::path& path, Error refusal);

}  // namespace korvel::files
