#pragma once

// A file a peer or a page sends (a download, an update, an upload's copy), written on its way to
// the name it is to have: into a partial file of the call's own beside that name (a fresh name,
// created by this call and by no one else, readable and writable by the owner alone), and moved
// to the final name only once the file itself, read back whole, holds the size and SHA-256 it was
// announced with. Two calls for one file each write their own partial file, so neither writes
// into the other's and the final name only ever receives a checked file. What a call has neither
// moved into place nor given back for a later resume is removed when it ends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/folder.h"
#include "core/files/open_file.h"
#include "core/result/result.h"

namespace korvel {

class ReceivedFile {
 public:
  // The outcome of a commit that read the file: moved to its final name, or refused (and
  // removed) for the size or the digest it has.
  struct Commit {
    enum class Kind { moved, wrong_size, wrong_digest };
    Kind kind = Kind::moved;
    std::uint64_t size = 0;  // the file's own
  };

  // A fresh, empty partial file beside `final_path`: "NAME.HEX.partial", HEX 32 random digits,
  // made in the folder opened once (files::Folder) and never through a link. The error is
  // "create {partial} failed: {cause}"; what the file system refuses (a name it takes in none, a
  // disk mounted for another account: file_system_refusal.h) is "create {final_path} failed:
  // {its words}".
  static Result<ReceivedFile> create(const std::filesystem::path& final_path);
  // The same, with what an earlier call left at `unfinished` (see keep_unfinished, a name in the
  // same folder) taken over as this call's own when it is a regular file of this user, no link:
  // moved under the fresh name, so that of two calls only one takes it and the other starts
  // empty.
  static Result<ReceivedFile> resume(const std::filesystem::path& final_path,
                                     const std::filesystem::path& unfinished);

  ReceivedFile(ReceivedFile&& other) noexcept;
  ReceivedFile& operator=(ReceivedFile&& other) noexcept;
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;
  ~ReceivedFile();

  const std::filesystem::path& path() const { return partial_; }
  // The bytes the partial file holds.
  std::uint64_t size() const { return size_; }

  // The bytes added at the end; the error is the system's text.
  Status<> append(std::string_view bytes);
  // Empties the file: the sender starts again from its first byte.
  Status<> restart();

  // Syncs the file, reads it back whole and, when it has exactly `size` bytes whose SHA-256 is
  // `sha256` (lower-case hex), renames it to the final name, over whatever is there, and syncs
  // the folder: a commit is answered only once the final name outlasts a power loss. A refused
  // or failed commit removes the partial file; an error is a failed read, sync or rename, in the
  // system's words.
  Result<Commit> commit(std::uint64_t size, std::string_view sha256);

  // Gives the unfinished file back under `unfinished` for a later call to resume, never over a
  // file that is there (it is removed instead).
  void keep_unfinished(const std::filesystem::path& unfinished);

 private:
  ReceivedFile(files::Folder folder, std::filesystem::path final_path, files::Name partial,
               files::OpenFile file);
  void remove();

  std::optional<files::Folder> folder_;
  std::filesystem::path final_;
  std::optional<files::Name> partial_name_;  // none once moved, given back or removed
  std::filesystem::path partial_;
  std::optional<files::OpenFile> file_;
  std::uint64_t size_ = 0;
};

}  // namespace korvel
