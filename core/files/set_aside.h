#pragma once

// A file whose content can no longer be read is kept for the user instead of being written over:
// renamed beside itself, in the folder it was found in, opened and checked for its use.

#include <filesystem>
#include <string>

#include "core/files/folder.h"
#include "core/files/path_name.h"
#include "core/result/result.h"

namespace korvel::files {

// Renames `name` in `folder` to "{name}.unreadable-{unix_seconds}", or, when a file of that name
// is there already, to the first free "{name}.unreadable-{unix_seconds}-{n}"; an earlier copy is
// never replaced. Answers the new path; the error is the cause alone.
Result<std::filesystem::path> set_aside_unreadable(const Folder& folder, const Name& name);

// Why a file was not set aside: set_aside_unreadable's words, and the system's words alone of
// what stopped it (the rename's, a look's, the folder's sync; "File name too long" for an aside
// name no folder takes, "File exists" when every name was held), for a caller that tells the
// cause in the system's words.
struct AsideRefusal {
  Error error;
  std::string system_words;
};
Result<std::filesystem::path, AsideRefusal> set_aside_unreadable_told(const Folder& folder,
                                                                      const Name& name);

// The same for the file `path` names, its folder opened for `holder` first.
Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path,
                                                   const FolderUse& holder);

}  // namespace korvel::files
