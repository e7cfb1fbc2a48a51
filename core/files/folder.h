#pragma once

// A folder opened once and checked once for its use (file_use.h): every path operation is a
// method of it taking one Name (path_name.h), made relative to its descriptor and never through a
// link, so nothing can lead a call outside the folder that was checked, nor swap the folder
// itself between the check and the use.
//
//   auto folder = Folder::open(state_folder, uses::kServiceStateFolder);  // checked, or refused
//   auto log = folder->open_file(*Name::of("korveld.log"), uses::kServiceLog);
//
// A folder of the programs' own (FolderKind::programs_private, programs_shared) is refused in
// words when another account made it, group or others may write it, or it is a link its use does
// not follow (FolderLink; one the user may keep as the user's own link is followed in folders
// only the user may change): nothing in it is read, written or run, and it is not "made private"
// and used as found. A missing one is made with its kind's access when the use says so.
//
// What differs between the systems' bodies:
// - Names. Linux tells names apart by their bytes; Windows' file systems keep a name's case but
//   take two names that differ only in case for one entry, so there `open_file`, `status_of` and
//   a rename that refuses a held name meet "Notes.txt" at "notes.txt". A Name (path_name.h) is
//   held to the system's own rule of names (name_rules.h) before it reaches a body.
// - Links. Linux refuses a symbolic link where the use follows none; the Windows body refuses
//   every reparse point the same way (a symbolic link, a junction, a mount point): each name is
//   opened beneath the folder's handle with the point itself opened, never what it leads to. Where
//   a use follows the user's own link (FolderLink::followed_in_own_folders), Windows refuses it
//   too: no reparse point is read as a link there (link_hops.h).
// - Files held by another program. On Linux a rename or a removal never waits for a reader. On
//   Windows a program that holds the file open without delete sharing keeps its name: a rename
//   over it or a removal of it is tried again a few times within a tenth of a second, then
//   refused in the system's words (a sharing violation, os error 32), the old file left whole.
//   A reader that shares delete (as every open of this door does) does not stop a rename with
//   POSIX semantics (Windows 10 1607 on NTFS); where the system has none (older releases, other
//   file systems, Wine) a rename over an open file is refused as access denied (os error 5), the
//   old file again whole. Folder::replace says "replacing {path}: {the system's words}".
// - Flushing a folder. Linux syncs a folder's descriptor, so that its new and removed names
//   outlast a power loss. Windows flushes a folder by a handle that may add a file to it alone
//   (FlushFileBuffers): `sync` opens the folder so again beneath its own handle and flushes that,
//   which puts its names and their journal on the disk; a rename is made write-through.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/file_use.h"
#include "core/files/open_file.h"
#include "core/files/os_error.h"
#include "core/files/path_name.h"
#include "core/result/result.h"

namespace korvel::files {

// What a rename does when the new name is held.
enum class OnNameHeld { replace, refuse };

// How a rename failed: `renamed` when the entry has its new name and only its folder's sync
// failed, so that a power loss may take the rename back; else the system's error of the rename.
struct RenameError : Error {
  bool renamed = false;
  SystemError system{};
};

class Folder {
 public:
  // Opens the folder at `path` for the use, making it (and its missing ancestors, 0755) when it is
  // missing and the use says so. The error names the folder and why: "{path} belongs to another
  // user (uid N), so that user could have chosen its content; nothing in it is used: …", "{path}
  // is writable by group or others, so another user could have changed what it holds; nothing in
  // it is used: …", "{path} is a symbolic link, which is not followed", "{path} is not a folder",
  // "creating {path}: {cause}".
  static Result<Folder> open(const std::filesystem::path& path, const FolderUse& use);

  // The folder of that name in this one, opened (and made) as `open` does. A folder this call
  // makes is synced in this one before it is answered.
  Result<Folder> subfolder(const Name& name, const FolderUse& use) const;
  // A new folder made by this call under a name nobody holds (one there already, whoever made
  // it, is an error: "creating {path}: File exists …"), with its kind's access, synced in this
  // one before it is answered.
  Result<Folder> create_subfolder(const Name& name, const FolderUse& use) const;
  // The same under a name nobody holds: "{this process's id}.{32 random hex digits}".
  Result<Folder> create_run_subfolder(const FolderUse& use) const;

  // The file of that name, opened as the use's opening says (read, create_new, append; a
  // replace_whole use goes through `replace`), never through a link, checked to be of the use's
  // kinds and owner. Errors name "{folder}/{name}" and why.
  Result<OpenFile> open_file(const Name& name, const FileUse& use) const;

  // A new file under a name nobody holds: "{prefix}{32 random hex digits}{suffix}", made by this
  // call (O_EXCL; FILE_CREATE on Windows) with the use's access; answers it with its name.
  struct Made {
    OpenFile file;
    Name name;
  };
  Result<Made> create_unique(std::string_view prefix, std::string_view suffix,
                             const FileUse& use) const;
  // The same, named by this run's identity, "{prefix}{pid}-{start}.{32 random hex digits}{suffix}"
  // (run_temporary.h), so that what a killed run leaves is known for its: a temporary, or a
  // claim the run holds while it goes on.
  Result<Made> create_run_temporary(std::string_view prefix, std::string_view suffix,
                                    const FileUse& use) const;
  // Removes the regular files of this account named so whose run has ended, judged by its
  // identity (no process has its number, or the one that has it started at another time; a name
  // of an earlier release, of the number alone, by the number). Never one of a run still going;
  // a folder that cannot be listed keeps them.
  void remove_temporaries_of_ended_runs(std::string_view prefix, std::string_view suffix) const;

  // The whole content of the named file replaced: written to a new file beside it (the use's
  // access; ".{name}.{pid}.{hex}.tmp", those of ended runs removed first), synced, renamed over
  // the name and the folder synced (see above for a file another program holds on Windows, and
  // what a folder's sync is there). Readers see the old or the new.
  Status<> replace(const Name& name, std::string_view bytes, const FileUse& use) const;

  // Renames an entry of this folder (`held` says whether a held new name is replaced; a refused
  // one is kept on every file system, those that take no flag of renameat2 or make no hard link
  // among them: name_moves_linux.h) and syncs
  // the folder before it answers: what a caller answers or does next on the new name outlasts a
  // power loss. Every rename of the programs goes through this one call. A failed sync is an
  // error with `renamed` set: the entry has its new name.
  Result<Unit, RenameError> rename(const Name& from, const Name& to, OnNameHeld held) const;
  // Swaps the entries at two names of this folder in one step: each name leads to one of them at
  // every moment. Neither needs to be a file. Windows swaps no two entries in one step: there it
  // is refused in the system's words ("swapping {path} and {other}: … (os error 50)") and both
  // entries stay as they were. On a Linux file system that takes no flag of renameat2 (NFS, 9p,
  // sshfs, many FUSE file systems) `other` leads to one of them at every step,
  // `one` missing for a moment (name_moves_linux.h says the steps and what a crash leaves); where
  // such a file system makes no hard link either it is refused as Windows refuses it. The folder
  // is synced as a rename's is.
  Status<> exchange(const Name& one, const Name& other) const;
  // A second name of a file of this folder in `to` (a folder on the same file system) under
  // `as`, a name that must be free there: one file under both names, the name here untouched.
  // Neither folder is synced: the caller syncs `to` before it depends on the name.
  Status<> link_into(const Name& from, const Folder& to, const Name& as) const;
  // How `keep_into` kept a file under its second name.
  enum class KeptAs { second_name, copy };
  // Keeps the file `from` of this folder in `to` (a folder on the same file system) under `as`, a
  // name that must be free there, the name here untouched: a second name of the one file, as
  // link_into makes it, where the file system makes second names; where it makes none (exFAT, FAT
  // and many FUSE file systems refuse hard links; FAT volumes on Windows), a copy of its bytes,
  // read for `source` and made for `copy` (a create_new use, whose access it takes), written
  // under a temporary of this run in `to` (".{as}.{pid}.{hex}.part", those of ended runs removed
  // first), synced, and moved onto `as` by the move that refuses a held name: `as` never names a
  // part of it. Neither folder is synced, as link_into. Errors: "linking {from} as {to}: {why}",
  // "copying {from} to {to}: {why}"; a copy that fails leaves nothing in `to`.
  Result<KeptAs> keep_into(const Name& from, const Folder& to, const Name& as,
                           const FileUse& source, const FileUse& copy) const;
  // A symbolic link made at `name` under a name nobody holds ("{path} is there already, and is
  // not replaced" when one does), leading to `target` as written (a relative target is taken from
  // this folder where the link is followed): made beneath this folder's handle, so that no link
  // on the way leads it elsewhere. The target is a text of 1 to 4095 bytes with no NUL. The
  // folder is not synced: the caller syncs it before it depends on the link. Windows makes no
  // link here, as it follows none (link_hops.h): refused in the system's words ("making the link
  // {path}: … (os error 50)"). Other errors: "making the link {path}: {the system's words}".
  Status<> make_link(const Name& name, const std::filesystem::path& target) const;
  // Removes a file (not a folder); a name that is not there passes.
  Status<> remove(const Name& name) const;
  // What is at the name, its link (if one) not followed; none when nothing is.
  Result<std::optional<FileStatus>> status_of(const Name& name) const;
  // What holds the name for a file or a move that must not replace it: status_of's answer, once
  // a move's claim that a run which has ended left there is removed (a regular file of this
  // account whose whole content is the mark of move_claim.h, of a run that no longer runs, still
  // the file read when it goes); then none. Anything else at the name is kept and answered, a
  // mark of a run still going among it. The renames that refuse a held name judge it so too.
  Result<std::optional<FileStatus>> holder_of(const Name& name) const;
  // What a link at the name leads to (what is there when it is no link), the rest of its way
  // resolved by the system, for a listing that shows a link by what it names; none when it leads
  // nowhere. Never used to open what it names: that goes through open_named_file's rule.
  Result<std::optional<FileStatus>> status_at_end_of(const Name& name) const;
  // The names it holds, "." and ".." left out; more than the use's bound is an error.
  Result<std::vector<std::string>> list() const;
  // The folder's names on the disk: fsync of its descriptor on Linux; FlushFileBuffers of the
  // folder opened again to add a file on Windows (see above).
  Status<> sync() const;

  const std::filesystem::path& path() const { return path_; }
  const FileStatus& status() const { return status_; }

 private:
  friend struct NativeAccess;

  template <typename MakeName>
  Result<Made> create_named(const MakeName& make_name, const FileUse& use) const;

  // The body's rename of the entry `from` of this folder to `as` in `to`: replacing an entry held
  // there, refusing one, or swapping the two; or a second name made there, refusing a held one.
  // None, or the system's error.
  enum class Renaming { replace_held, refuse_held, exchange, link };
  SystemError rename_entry(const Name& from, const Folder& to, const Name& as, Renaming how) const;
  // The rename refusing a held name, made once more when what held it was a move's claim left by
  // a run that has ended (holder_of), removed.
  SystemError move_refusing_held(const Name& from, const Folder& to, const Name& as) const;
  // Removes the claim at `name` when it is one a run that has ended left; whether it did.
  bool remove_claim_of_ended_move(const Name& name) const;
  // The body's symbolic link at `name` leading to `target`, a held name refused: none, or the
  // system's error.
  SystemError make_link_entry(const Name& name, const std::filesystem::path& target) const;

  Folder(UniqueFd fd, FileStatus status, std::filesystem::path path, const FolderUse& use)
      : fd_(std::move(fd)), status_(status), path_(std::move(path)), use_(use) {}

  UniqueFd fd_;
  FileStatus status_;
  std::filesystem::path path_;
  FolderUse use_;
};

// Removes the file `path` names from its folder, opened and checked for `use` first: a folder or a
// file that is not there is nothing to remove. Error: "removing {path}: {the system's words}", or
// the folder's refusal. The folder is synced after the removal.
Status<> remove_named_file(const std::filesystem::path& path, const FolderUse& use);

// Whether a folder found for `use` passes its checks; the error is Folder::open's words. For a
// caller that has a status from elsewhere (a folder opened by another door). Besides its kind and
// its owner: a folder of the programs' own that another account may write (others_may_write_folder:
// "{path} is writable by group or others, so another user could have changed what it holds;
// nothing in it is used: …", what besides its mode lets it in named in parentheses after
// "others"), and a private one a secret is saved in whose default access list gives what is made
// in it to another account ("{path} passes its access on to what is made in it (its default
// access list lets uid N read what is made in it), so another account could read a secret saved
// there; nothing in it is used: remove its default access list with `setfacl -k {path}` once
// you have checked what it holds").
Status<> check_folder(const FileStatus& status, const std::filesystem::path& path,
                      const FolderUse& use);

}  // namespace korvel::files
