#pragma once

// A set of files of one folder that belong together, a database's main file and its journals
// ("data.sqlite3", "-wal", "-shm", "-journal"), replaced by a new main file as one change: the
// main file's name holds a whole database at every step, no reader ever finds a main file beside
// journals that are not its own, and the set replaced is kept whole in one folder of its own,
// under the names it had.
//
// The steps, each a state the next run reads:
//   1. the new main file is whole and synced in the folder under a name of the caller's (the
//      stage), before this is called;
//   2. a record "{main}.replace-record" naming the stage and the aside folder is written and
//      synced;
//   3. the aside folder "{aside}" (or "{aside}-{n}", the first n free) is made and synced;
//   4. each file of the set gets a second name in it, its own (a link: the names here stay), and
//      it is synced: the set is whole there and still whole here. Where the file system makes no
//      second names (exFAT, FAT, many FUSE file systems), each is copied there instead, under a
//      temporary synced and then moved onto its name (Folder::keep_into), so that a name there
//      holds a whole copy or nothing; the set is then whole there too before anything here goes;
//   5. the journals' names here are removed and the folder synced: the main file stands alone
//      at its name, the database as of its last checkpoint, its journals aside;
//   6. the stage is renamed over the main file's name in one step, and the folder synced;
//   7. the record is removed and the folder synced again.
// Cut short anywhere (a kill, a power loss, a failed call), the record stays: the next change in
// the folder, or `complete_file_set_change`, finishes it before anything else. A file found under
// both names as one file (linked, or moved by an earlier run where the move reached the disk only
// half), or aside as a copy that holds the same bytes, is taken as aside. Success is answered only
// after the last sync.

#include <optional>
#include <string>
#include <vector>

#include "core/files/folder.h"
#include "core/files/path_name.h"
#include "core/result/result.h"

namespace korvel::files {

struct FileSet {
  Name main;                     // "data.sqlite3"
  std::vector<Name> companions;  // "data.sqlite3-wal", … : what goes with the main file
  std::string aside;             // the name of the folder the replaced set goes to
  const FolderUse* aside_use;    // how that folder is made
};

// Replaces the set in `folder` by `stage`; answers the path of the folder that holds the set
// replaced. Errors name the step: "linking {from} as {to}: {why}", "copying {from} to {to}:
// {why}" where the file system makes no second names, "{folder}: {why}" of a sync.
// A step that fails before the stage has the main file's name puts back what had moved and
// removes the stage and the record; once it has, the record stays for the next run to finish.
Result<std::string> replace_file_set(const Folder& folder, const FileSet& set, const Name& stage);

// What a change cut short left: none when no record is there, else the aside folder it completed
// into. A record that cannot be read, or a main file here that is not the one aside (something
// made a new one after the change began), is refused in words and nothing is moved.
Result<std::optional<std::string>> complete_file_set_change(const Folder& folder,
                                                            const FileSet& set);

}  // namespace korvel::files
