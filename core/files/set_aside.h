#pragma once

// A file whose content can no longer be read is kept for the user instead of being written over:
// renamed beside itself, in the folder it was found in, opened and checked for its use.

#include <filesystem>

#include "core/files/folder.h"
#include "core/files/path_name.h"
#include "core/result/result.h"

namespace korvel::files {

// Renames `name` in `folder` to "{name}.unreadable-{unix_seconds}", or, when a file of that name
// is there already, to the first free "{name}.unreadable-{unix_seconds}-{n}"; an earlier copy is
// never replaced. Answers the new path; the error is the cause alone.
Result<std::filesystem::path> set_aside_unreadable(const Folder& folder, const Name& name);

// The same for the file `path` names, its folder opened for `holder` first.
Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path,
                                                   const FolderUse& holder);

}  // namespace korvel::files
