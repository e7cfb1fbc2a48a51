#pragma once

// Where a store's file is (store_list.h), reached by one walk for its read and for its save, so
// that the two cannot differ. The folder that holds it is reached from the root one component at a
// time (own_folders.h): a link on the way (the store's folder itself, a folder above it, the
// file) is followed only from a folder that is only the user's (or root's) to change, each hop
// judged again, as a dotfiles manager keeps the user's settings; elsewhere it is refused in words
// ("… is a symbolic link in a folder another account may change, which is not followed") and
// nothing is read or written through it. The folder reached is then checked for the store's trust:
// an owner-only store's is this account's or root's, nobody else may write it, and no folder above
// it is another account's to change (Folder::open's words); a store whose file another account may
// write (its entry says why) takes the folder as it is.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/files/bounded_read.h"
#include "core/files/file_use.h"
#include "core/files/folder.h"
#include "core/files/path_name.h"
#include "core/files/store.h"
#include "core/result/result.h"

namespace korvel::files {

// What a folder of the way that is not there comes to: nothing there (a read), or made (a save:
// an owner-only store's owner-only and the folders above it open to reading by all; another's
// with the access asked for).
enum class StoreFolderMissing { none_there, made };

struct StorePlace {
  Folder folder;                // the folder that holds the file, checked for the store's trust
  Name name;                    // the file's name in it; a link that was there has been followed
  std::filesystem::path path;   // where the file is, every link on the way resolved
  std::filesystem::path named;  // the path the last link led to (the caller's when there was none)
  // A link of the user's is at the name, kept because it leads to no file of the user's (a
  // device, a FIFO, a folder, another account's file): a read meets what it leads to, a save
  // replaces the link and writes nothing through it.
  bool link_kept = false;
};

// A store file's path whose form would reach past this machine's files (a share, a device, a step
// Windows would spell otherwise: named_path_forms.h) refused whole, in the words that name it,
// before anything of its way is opened or made.
Status<> refuse_other_place(const std::filesystem::path& file);

// The folder of a store's file; none when it is not there (or a folder above it is no folder)
// and `missing` is none_there.
Result<std::optional<Folder>> open_store_folder(const std::filesystem::path& folder,
                                                StoreTrust trust, StoreFolderMissing missing,
                                                FileAccess made_access = FileAccess::owner_only);

// The place of the store file `file`: its folder opened as open_store_folder opens it and, when a
// link is at its name, the place the link leads to, reached again by the same rule (40 hops at
// most), when a file of the user's is there or nothing is. None when a folder of the way is not
// there and `missing` is none_there. On Windows no link is followed (link_hops.h): a link there
// is refused, "{file} is a symbolic link, which is not followed".
Result<std::optional<StorePlace>> reach_store_file(const std::filesystem::path& file,
                                                   StoreTrust trust, StoreFolderMissing missing,
                                                   FileAccess made_access = FileAccess::owner_only);

// Keeps the unreadable store file `file` beside itself (set_aside.h's names), in the folder its
// read and save reach. Answers the new path; the error is the cause alone.
Result<std::filesystem::path> set_aside_unreadable_store(const std::filesystem::path& file,
                                                         StoreTrust trust);

// The whole file at a reached place, read as read_bounded_file reads (bounded_read.h), never
// through a link put at its name since it was reached. Its words name `place.named`.
Result<std::optional<std::string>, FileReadError> read_store_place(const StorePlace& place,
                                                                   std::size_t bound,
                                                                   ReadBytes bytes, ReadFrom from,
                                                                   ReadNote* note = nullptr);

namespace detail {

// The folder of a store's file reached for its trust, for the bodies of reach_store_file; none
// when it is not there and `missing` is none_there.
struct ReachedFolder {
  Folder folder;
  bool only_mine = false;
  std::filesystem::path resolved;
  // Where not only_mine: what besides its mode lets another account change the first folder of
  // the way it may, " ({words})", or nothing (own_folders.h: LooseFolder).
  std::string loose_note;
};
Result<std::optional<ReachedFolder>> reach_folder(const std::filesystem::path& path,
                                                  StoreTrust trust, StoreFolderMissing missing,
                                                  FileAccess made_access);

}  // namespace detail

}  // namespace korvel::files
