#pragma once

// Removing a folder the programs made, with the files in it: the folder is opened beneath its
// parent as its use says (never through a link, refused when another account could have put it
// there), each file is removed by name from that descriptor, and the emptied folder last. A
// folder within it is not gone into: the removal stops there, in words.
//
// Or with its whole tree, for a folder another program fills (the web engine's sockets and sandbox
// folders): each folder within it opened beneath the one that holds it, never through a link (a
// link within is removed itself, what it leads to left alone), each found a folder of an owner
// the use's rule passes, within a bound of depth and of entries. The tree is walked whole and
// checked first, so that a tree past its bound or holding another account's folder is refused
// before anything in it goes; then it is walked again and removed, deepest entries first.

#include <cstdint>
#include <filesystem>

#include "core/files/file_use.h"
#include "core/files/folder.h"
#include "core/result/result.h"

namespace korvel::files {

// Removes the folder at `path` and the files it holds; one that is not there passes. Errors name
// what could not go: "removing {path}: {cause}".
Status<> remove_folder_and_files(const std::filesystem::path& path, const FolderUse& use);
// The same for the folder `name` within `parent`, open already: many removals from one parent
// check the way to it once.
Status<> remove_folder_and_files(const Folder& parent, const Name& name, const FolderUse& use);

// How far a tree's removal goes: folders nested at most `depth` deep within the folder removed
// (0: files alone), and at most `entries` names in all, those in its folders counted.
struct TreeBound {
  std::uint32_t depth = 0;
  std::uint32_t entries = 0;
};

// Removes the folder `name` of `parent` (checked for `use` as Folder::subfolder checks it) and its
// tree; one that is not there passes. The folders within are checked for their owner by the use's
// rule; whether others may write one is not asked, since nothing in it is read or run, and the
// folder removed, checked for that, keeps others from reaching them. The errors all begin
// "removing {path}: ", followed by the refusal of the folder or of a folder within ("{folder}
// belongs to another user (…); nothing was removed: …"), "{folder} lies more than {depth}
// folders deep within it; nothing was removed", "it holds more than {entries} entries, those in
// its folders counted; nothing was removed" (or a listing's "{folder} holds more than {entries}
// entries"), or the entry that could not go: "removing {entry}: {the system's words}" (what went
// before it is gone). A tree that changed between the check and the removal stops where it
// breaks a rule, with the same words less "nothing was removed".
Status<> remove_folder_tree(const Folder& parent, const Name& name, const FolderUse& use,
                            const TreeBound& bound);

}  // namespace korvel::files
