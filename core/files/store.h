#pragma once

// One kind of store for every file the programs keep. Each file is an entry of the list in
// store_list.h (its name, format, read bound and modes) and is read, written and moved aside only
// through the functions here, so that the rules hold for every one of them alike:
// - a failure to open or read (too many open files, an I/O error, no permission, no memory) is
//   the command's error and leaves the file where it is;
// - only content that was read and does not decode (not UTF-8, not its format, past its bound,
//   not a regular file, not this account's own) is moved aside, under a name of its own that no
//   later move takes over;
// - a save whose text would pass the read bound is refused before anything is written;
// - folders made for a store get its folder access whatever the umask.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/bounded_read.h"
#include "core/files/file_use.h"
#include "core/result/result.h"

namespace korvel::files {

// `bytes`: a file of another program's, taken as it is (not UTF-8 checked), and bounded alike.
enum class StoreFormat { json, toml, text, bytes };

// Whether the file and its folder must be this account's own (or root's) to be taken. Every
// entry states it: `unstated`, what an entry that leaves it out gets, is refused by the list.
// - owner_only: the file holds a token, a key or a trusted identity, or decides what is sent or
//   run; another account's file, or one in a folder another account may write, is refused;
// - anyone: another account's file is read, for the reason the entry gives in `anyone_because`.
enum class StoreTrust { unstated, owner_only, anyone };

// Where the key is kept that opens the secrets a store holds sealed. Reaching it is part of
// opening the file: a key that cannot be reached (a key file not read; a keyring with no session
// bus to reach it on, one that does not answer, one that fails) is an open error, and the file is
// kept; only a place that answers that it holds no key, or a key that does not decode, is damage.
enum class StoreSealing {
  none,                   // the store holds no sealed secret
  key_file,               // a key file of this list
  keyring_else_key_file,  // the user's keyring, or the key file where a session offered none
};

// How the store's writers take turns.
// - own_module: its one module writes it, taking the turn it states (the profiles and the known
//   nodes their folder's settings.lock, the desktop's stores their folder's queue);
// - in_turn: several commands of both programs change it, and every write goes through the turn
//   of store_turn.h (its folder's settings.lock, the file read again inside it); the source check
//   refuses a write of it anywhere else.
enum class StoreWriters { own_module, in_turn };

struct StoreEntry {
  std::string_view file;  // the file's name in its folder
  StoreFormat format;
  std::size_t read_bound;  // the largest file the reader takes, and so the largest save
  // Set on the file's handle as it is written (file_use.h): owner_only or
  // owner_writes_others_read.
  FileAccess file_access;
  // For the folders made to hold it: owner_only (Linux 0700; Windows the file door's owner-only
  // list) or owner_writes_others_run, which others may read and enter (0755; Windows: everyone
  // reads and runs).
  FileAccess folder_access;
  StoreTrust trust;
  // For `anyone`: why a file another account put there may be read.
  std::string_view anyone_because = {};
  StoreSealing sealing;
  StoreWriters writers = StoreWriters::own_module;
  Secret secret = Secret::held;  // what its owner-only file holds (file_use.h)
};

// Whether an entry states its trust.
constexpr bool trust_stated(const StoreEntry& entry) {
  return entry.trust != StoreTrust::unstated;
}

// Why a read gave no text: a `content` error is moved aside before a write.
using StoreReadError = FileReadError;

// The whole file as UTF-8 text (as bytes for `bytes`), read as bounded_read.h reads, with the
// entry's bound and trust; none when it does not exist. Temporary files that writes of ended runs
// left beside it are removed first. `entry` is one of the list's (store_list.h): a file read
// without keeping it is read through text_file.h instead. An owner-only store's file that others
// may read (Windows) is made owner-only again as it is read, and `note` says so (bounded_read.h).
Result<std::optional<std::string>, StoreReadError> read_store_text(
    const StoreEntry& entry, const std::filesystem::path& path, ReadNote* note = nullptr);

// Creates `folder` with `access` (owner_only, or owner_writes_others_run: others may read and
// enter it) and its missing ancestors with `ancestors_access`, whatever the umask; by default
// the ancestors are open to reading by all (0755 on Linux), as the usual umask would make them,
// never writable by others. A made folder's name is flushed to its parent (on Windows as
// Folder::sync does). The error is the cause alone, naming the folder; a name held by no folder
// says where the user's folders are set: "{folder} is there but is not a folder (check HOME and
// XDG_CONFIG_HOME)" on Linux, "(check %USERPROFILE% and %APPDATA%)" on Windows.
Status<> make_store_folders(const std::filesystem::path& folder, FileAccess access);
Status<> make_store_folders(const std::filesystem::path& folder, FileAccess access,
                            FileAccess ancestors_access);

// "the new {file} would be {n} bytes, more than the {bound} its reader takes; nothing was
// written", when `text` is past the entry's read bound.
std::optional<Error> past_read_bound(const StoreEntry& entry, std::string_view text);

// Why a save wrote nothing, or did not finish.
struct StoreWriteError {
  enum class Kind {
    past_bound,    // refused before anything was written or made (past_read_bound's words)
    moving_aside,  // the unreadable file there could not be moved aside: nothing was written
    folder,        // its folder could not be made: "creating {folder}: {cause}"
    file,          // the file could not be replaced ("writing ..." or "replacing ...")
  };
  Kind kind;
  Error error;

  bool is_past_bound() const { return kind == Kind::past_bound; }
};

// What a save found at the path when it read the file first: a file it took, or content that did
// not decode (a content error of read_store_text), which is kept aside rather than written over.
enum class StoreFound { readable, unreadable };

// Refuses a text past the read bound; moves an unreadable file aside (set_aside.h's names, in
// the folder the save reaches); creates the folder with the entry's folder access (see
// make_store_folders); and replaces the file whole and atomically with the entry's file access,
// set on the new file before its content. The error is the refusal, the system's words of why the
// file was not moved aside, "creating {folder}: {cause}", "writing {temporary}: {cause}" or
// "replacing {path}: {cause}".
Result<Unit, StoreWriteError> write_store_text(const StoreEntry& entry,
                                               const std::filesystem::path& path,
                                               std::string_view text,
                                               StoreFound found = StoreFound::readable);

namespace detail {

// Each system's body of the store's folders.
// Whether a folder is at `path` (on Windows no reparse point).
bool is_store_folder(const std::filesystem::path& path);
// Makes the one folder `folder` with `access` whatever the umask, and flushes its name to its
// parent where the system can: `name_held` when something is at the name already; the error is
// the cause alone.
enum class FolderMade { made, name_held };
Result<FolderMade> make_store_folder(const std::filesystem::path& folder, FileAccess access);
// Where the user's folders are set, for words that say where to look: "HOME and XDG_CONFIG_HOME"
// on Linux, "%USERPROFILE% and %APPDATA%" on Windows.
std::string_view user_folder_settings();

}  // namespace detail

}  // namespace korvel::files
