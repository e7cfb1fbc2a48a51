#pragma once

// The door's rule for the folders on a named path's way, shared by its bodies: a link is
// followed only from a folder that is only the user's (or root's) to change, in the folder part
// of a path as at its end (file_use.h's FileLinks::followed_in_own_folders); elsewhere it is
// refused in words, nothing read or written through it.

#include <filesystem>
#include <optional>
#include <string>

#include "core/files/file_use.h"
#include "core/files/folder.h"
#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::files::detail {

// Why the walk to a folder stopped: the system's error at `at` (a missing folder, no access), or a
// refusal in words (a link that is not followed, a folder the use refuses).
struct WalkError {
  // The system's code of the failed call (std::system_category(): an error number on Linux,
  // GetLastError's code on Windows); 0 for a refusal.
  int system_error = 0;
  std::filesystem::path at;
  Error error;  // names `at` first, as Folder::open's errors do
  // A component above the folder asked for is there but is no folder (a home of /dev/null):
  // nothing below it can be there either.
  bool above_is_no_folder = false;
  bool no_folder = false;  // `at`, on the way or at its end, is there but is no folder
};

// The folder a path names, reached from the root one component at a time, each opened beneath
// the one before and never through a link (a relative path is taken from the working folder).
// A link on the way is followed only from a folder that is only the user's to change (see
// below), each hop judged again, 40 at most; elsewhere it is refused: "{link} is a symbolic link in
// a folder another account may change, which is not followed". The folder reached is checked for
// `use` (check_folder) and answered under the path as named; a missing one (or missing folders
// above it) is made when the use says so, the folders above 0755, and only where nobody else may
// rename or remove what is made. The folder reached may itself be a link followed by the same
// rule when its use is a folder the user named, its use's `link` says so (a folder of the
// programs' own that the user may keep where a dotfiles manager's link leads), or `last` says so
// (the folder of a file the user keeps); a folder of the programs' own is otherwise never a link:
// "{path} is a symbolic link, which is not followed".
//
// On Windows no link on the way is followed (link_hops.h): one the rule above would follow is
// refused, "{link} is a symbolic link, which is not followed" ("{path} …" at the folder's own
// name).
//
// `only_mine` tells whether nobody but this account (or root) may change what the folder holds:
// it and every folder above it on the way reached are this account's or root's, nobody else may
// write it, and any folder above it that others may write is sticky (so nobody else can rename
// what is in it; on Windows, others may only add entries to it: see WalkStep, and
// access_grants.h).
// The first folder on the way that another account may change, and whose it is.
struct LooseFolder {
  std::filesystem::path at;
  AccountId owner;
  // " ({what besides its mode lets another account write it})", or nothing (others_write_note);
  // the fix of a mount that checks no access ("; mount it with …", unchecked_mount_fix), or
  // nothing.
  std::string note;
  std::string fix;
};
struct WalkedFolder {
  Folder folder;
  bool only_mine = false;
  std::optional<LooseFolder> loose;  // set when !only_mine
  std::filesystem::path reached;     // where the folder is, every link on the way resolved
};
enum class LastLink { as_the_use_says, followed_in_own_folders };
Result<WalkedFolder, WalkError> walk_to_folder(const std::filesystem::path& path,
                                               const FolderUse& use,
                                               LastLink last = LastLink::as_the_use_says);

// Why a folder of the programs' own reached with `loose` above it is not used: "{path} was not
// used: the folder {above} above it belongs to another account (uid N)", or "… another account
// may write the folder {above} above it" (what besides its mode lets it in, such as "its access
// list lets uid 65534 write it", in parentheses after it). Folder::open's words, and the stores'
// (store_place.h).
Error loose_folder_refusal(const std::filesystem::path& path, const LooseFolder& loose);

// The body's steps the walk is written on.
//
// A folder of the way reached so far.
struct WalkStep {
  UniqueFd handle;
  FileStatus status;
  // Nobody but an entry's owner may rename or remove it, whoever else may add to it: Linux's
  // sticky bit, as on /tmp; on Windows an access list that lets others add entries, but neither
  // replace nor remove one or the folder, as C:\ and C:\ProgramData's do (access_grants.h).
  bool sticky = false;
  std::filesystem::path at;  // where it is, every link on the way resolved
};
// The root of the absolute path `whole`, opened: "/" on Linux; on Windows its drive's root.
Result<WalkStep, SystemError> open_walk_root(const std::filesystem::path& whole);
// What is at the component `part` beneath `here`, a link there not followed; the folder opened
// beneath `here` when it is one, never through a link, with its status as opened. On Windows,
// where the look and the folder are the one handle, the status holds no identity: reading it
// there asks the volume's manager, as the status of each folder on a way has no need to.
struct SeenEntry {
  FileStatus seen;
  std::optional<WalkStep> folder;
};
Result<SeenEntry, SystemError> look_beneath(const WalkStep& here,
                                            const std::filesystem::path& part);
// The identity of the folder the walk reached, as its status answers it: read there on Windows.
Result<FileIdentity, SystemError> identity_of_reached(const WalkStep& reached);
// What the folder the walk reached passes on to what is made in it, read into its status
// (FileStatus::made_entries_way) before it is checked for the use: on Linux its default access
// list; the Windows body reads none (its lists are read whole with the status).
Status<> read_made_entries_of_reached(WalkStep& reached);
// Who may use a folder the walk makes: its owner alone, or others too, reading and entering it.
enum class MadeFolderAccess { owner_only, others_read_and_enter };
// Makes the folder `part` beneath `here` with `access` (0700 or 0755 on Linux, less the umask; an
// access list of its own on Windows), its name then synced in `here` where the system syncs a
// folder's names. Answers whether this call made it (false: one was there already); the error is
// the cause in words.
Result<bool, std::string> make_folder_beneath(const WalkStep& here,
                                              const std::filesystem::path& part,
                                              MadeFolderAccess access);
// Gives a folder this walk made exactly `access`, and answers its status then: on Linux the
// umask took bits away from mkdir's mode; on Windows it was made with its access list and is
// answered as it is.
Result<FileStatus, SystemError> give_made_access(const WalkStep& made, MadeFolderAccess access);
// Whether the access given stays so: none, or the cause in words where the file system kept no
// owner-only mode (Linux: kept_mode_linux.h; Windows reads the access list back in
// give_made_access).
Status<> check_made_access_kept(const WalkStep& made, MadeFolderAccess access);

// The folder part of `path` ("." when it has none) and its last component as a Name.
struct NamedPlace {
  std::filesystem::path folder;
  Name name;
};
Result<NamedPlace> named_place(const std::filesystem::path& path);

}  // namespace korvel::files::detail
