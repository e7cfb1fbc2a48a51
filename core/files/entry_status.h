#pragma once

// What is at a path, asked through the door: the folder that holds it is opened and checked for
// the use first, so that an answer never comes from a folder another account may have filled
// (nor through a link on the way the use does not let through).

#include <filesystem>
#include <optional>

#include "core/files/file_use.h"
#include "core/files/open_file.h"
#include "core/result/result.h"

namespace korvel::files {

// What is at `path` (its link, if one, not followed), its folder opened for `holder`; none when
// nothing is. The error is the folder's refusal or the system's words, naming the path.
Result<std::optional<FileStatus>> status_at(const std::filesystem::path& path,
                                            const FolderUse& holder);

// Whether something is at `path` in a folder that passes `holder`'s checks; a folder that is
// refused, or not there, holds nothing.
bool entry_is_there(const std::filesystem::path& path, const FolderUse& holder);

}  // namespace korvel::files
