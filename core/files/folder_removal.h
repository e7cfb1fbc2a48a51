#pragma once

// Removing a folder the programs made, with the files in it: the folder is opened beneath its
// parent as its use says (never through a link, refused when another account could have put it
// there), each file is removed by name from that descriptor, and the emptied folder last. A
// folder within it is not gone into: the removal stops there, in words.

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

}  // namespace korvel::files
