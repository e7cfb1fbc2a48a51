#pragma once

// Reading a file whole without trusting what lies at its path: it is opened without blocking (a
// FIFO in its place is refused at once), must be a regular file (a symbolic link to one is
// followed), and is read no further than one byte past its bound, so a device or a huge file is
// never read whole. The stores (store.h) and the files the programs read without keeping them
// (text_file.h) both read this way. On Windows a link is a reparse point, a pipe's name no
// server offers fails its open at once, and a device or pipe opened is refused by its kind.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::files {

// What the bytes must be: UTF-8 text, or taken as they are (a file of another program whose bytes
// may name something outside UTF-8, checked where they are used).
enum class ReadBytes { utf8, as_they_are };

// Whose file may be read: only this account's own (or root's), in a folder nobody else may
// write, the rule OpenSSH applies to its own files; or anyone's.
enum class ReadFrom { own_account, anyone };

// Why a read gave no text.
struct FileReadError {
  enum class Kind {
    access,           // the file could not be opened or read: it is left alone
    content,          // what is there is not the file asked for
    another_account,  // a file of another account's: not the file asked for, and not the user's
  };
  Kind kind;
  Error error;  // the cause alone; the caller puts the path in front

  bool is_content() const { return kind != Kind::access; }
  bool is_another_accounts() const { return kind == Kind::another_account; }
};

// What a read of this account's own file did besides reading it: on Windows, a file whose access
// list let others read it (a copy from elsewhere, an unpacked backup) given the owner-only list
// again (file_use.h) through the handle it was read by, for the caller to tell once. A file whose
// list cannot be set so (another process holding it at that moment) is still read, as nobody else
// could have written it, and the caller is given why, to tell the user.
struct ReadNote {
  bool made_private = false;
  std::optional<std::string> left_readable;
};

// The whole file; none when it does not exist (no such file, or a component of its folder is not
// a folder).
Result<std::optional<std::string>, FileReadError> read_bounded_file(
    const std::filesystem::path& path, std::size_t bound, ReadBytes bytes, ReadFrom from,
    ReadNote* note = nullptr);

namespace detail {

// The body's open of the file a bounded read reads, for reading and without waiting (O_NONBLOCK
// on Linux; on Windows an open of a pipe's name no server offers fails at once), a link at its
// end followed only when `follow` says so (a reparse point on Windows). None when nothing is
// there (or a component of its folder is no folder); a link there that is not followed is
// SystemCondition::link_loop; any other failure the system's error.
Result<std::optional<UniqueFd>, SystemError> open_to_read_bounded(const std::filesystem::path& path,
                                                                  bool follow);
// Up to `into.size()` bytes read on from the file's position (0 at its end): read(2) on Linux,
// ReadFile on Windows. The error is the system's.
Result<std::size_t, SystemError> read_on(NativeHandle file, std::span<char> into);
// Gives the file the owner-only access list (file_use.h), through a handle opened again from
// `file` itself (never by its name, which may have changed hands): Windows' body alone, for only
// Windows reads that others may read a file (FileStatus::others_may_read); the Linux body answers
// that it cannot. The error is the system's.
SystemError make_owner_only(NativeHandle file);

}  // namespace detail

}  // namespace korvel::files
