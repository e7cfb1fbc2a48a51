#pragma once

// What a file or a folder is used for, stated with no default: the door (folder.h, open_file.h,
// named_output.h) takes a use with every call and applies its checks. The uses themselves are the
// rows of file_uses.h, one for each id of file_use_ids.h; every field below starts with `unstated`
// (an id with `count`), which a row that leaves it out gets and the rows' static_assert refuses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/files/account.h"
#include "core/files/file_use_ids.h"

namespace korvel::files {

// How the file is opened.
enum class FileOpening {
  unstated,
  read,           // read from where it is
  create_new,     // made by this call under a name nobody holds yet (O_EXCL)
  append,         // made when missing, every write at its end
  replace_whole,  // its whole content given at once, the old file replaced (or rewritten)
};

// A symbolic link at the file's name.
enum class FileLinks {
  unstated,
  never_followed,           // refused in words: "is a symbolic link, which is not followed"
  followed_in_own_folders,  // followed when every folder of the path is the user's alone (the
                            // user's own link); elsewhere replaced, never written through
};

// What the name may lead to.
enum class FileKinds {
  unstated,
  regular_only,  // a FIFO, a device, a socket or a folder is refused at once, never waited on
};

// The access a file the use makes is given, whatever the umask.
enum class FileAccess {
  unstated,
  not_made,                  // the use only reads
  owner_only,                // 0600; on Windows full control for the user and SYSTEM alone
  owner_writes_others_read,  // 0644
  // A private record the owner writes (the desktop's log): 0644 on Linux, where its 0700 folder
  // keeps others out; on Windows the owner's alone (and SYSTEM's), where a file's
  // own access list decides who reads it, whatever its folder's says.
  owner_writes_private_record,
  // 0666 less the umask: as open as the user's own programs make their files (a download)
  as_the_users_files,
  owner_writes_others_run,  // 0755: a program
};

// Whether a file or folder made owner-only holds what other accounts may not read: where it
// does, a file system that keeps no mode (or sets none) refuses it; where it holds none (a record,
// a window's place), or its files guard themselves (a secret among them refused by its own mode),
// it takes the mode the file system shows, and its owner is still checked. A file that takes the
// place of the user's own keeps that file's secrecy (as_kept): held where the file system sets the
// mode it keeps; where it sets none, the file replaced was shown as every file there is, and the
// new one is shown so too.
enum class Secret { held, none, as_kept };

struct FileUse {
  FileUseId id = FileUseId::count;  // its place in the table
  std::string_view purpose;         // the words naming it in a refusal: "the service's log"
  FileOpening opening = FileOpening::unstated;
  FileLinks links = FileLinks::unstated;
  FileKinds kinds = FileKinds::unstated;
  OwnerRule owner = OwnerRule::unstated;  // whose a file found there may be
  std::uint64_t bound = 0;                // the most bytes one call reads or writes
  FileAccess access = FileAccess::unstated;
  Secret secret = Secret::held;  // what an owner-only file made for it holds
};

constexpr bool stated(const FileUse& use) {
  return use.id != FileUseId::count && !use.purpose.empty() &&
         use.opening != FileOpening::unstated && use.links != FileLinks::unstated &&
         use.kinds != FileKinds::unstated && use.owner != OwnerRule::unstated && use.bound != 0 &&
         use.access != FileAccess::unstated &&
         (use.opening == FileOpening::read) == (use.access == FileAccess::not_made);
}

// What a folder is, and so what is checked before anything in it is read or written.
enum class FolderKind {
  unstated,
  // A folder of the programs' own that holds a token, a key, a log or a program: made 0700; one
  // found made by another account, writable by others (folder_writers.h: by anyone, or by a group
  // other than the user's private one), or a link is refused in words before anything in it is
  // used, never tightened and then used.
  programs_private,
  // A folder the programs write for others to read (a machine-wide service's): made 0755; the
  // same refusals.
  programs_shared,
  // A folder the user named (Downloads, a picked folder, one a peer lists): used as it is,
  // following links; what is written into it that another account may write is made beside its
  // name and moved onto it.
  user_named,
  // The account's runtime folder: this account's, exactly 0700.
  runtime,
};

// A link at a folder's own name (a link on the way to it is judged by the walk's rule alone).
enum class FolderLink {
  unstated,
  // Refused in words: "{path} is a symbolic link, which is not followed" (the node's own folders,
  // which it writes as its account, a temporary folder, the machine's folders).
  not_followed,
  // A folder the user may keep where a dotfiles manager's link leads: followed when the link lies
  // in folders only the user (or root) may change, each hop judged again, and the folder it leads
  // to checked for the use; elsewhere refused: "{link} is a symbolic link in a folder another
  // account may change, which is not followed".
  followed_in_own_folders,
};

// A folder that is not there.
enum class FolderMissing {
  unstated,
  made,     // made with its kind's access (the missing ancestors 0755)
  refused,  // an error naming it
};

struct FolderUse {
  FolderUseId id = FolderUseId::count;  // its place in the table
  std::string_view purpose;             // the words naming it: "the local node's folder"
  FolderKind kind = FolderKind::unstated;
  FolderLink link = FolderLink::unstated;
  OwnerRule owner = OwnerRule::unstated;
  FolderMissing missing = FolderMissing::unstated;
  std::uint32_t list_bound = 0;  // the most entries a listing takes
  Secret secret = Secret::held;
};

constexpr bool stated(const FolderUse& use) {
  return use.id != FolderUseId::count && !use.purpose.empty() && use.kind != FolderKind::unstated &&
         use.link != FolderLink::unstated && use.owner != OwnerRule::unstated &&
         use.missing != FolderMissing::unstated && use.list_bound != 0 &&
         // The programs' own folders are never another account's.
         (use.kind == FolderKind::user_named || use.owner != OwnerRule::anyone);
}

// Whether each row of a table stands at its id's place: with the table as long as the ids, every
// id has its one row.
template <typename Use, std::size_t N>
constexpr bool rows_in_id_order(const std::array<Use, N>& rows) {
  for (std::size_t at = 0; at < N; ++at) {
    if (static_cast<std::size_t>(rows[at].id) != at) return false;
  }
  return true;
}

}  // namespace korvel::files
