#pragma once

// What is at a path as the system tells it now, without opening it: for the words, kinds and
// sizes shown to the user. A check that guards what is read is made on the file opened
// (core/files/open_file.h), never on this answer.

#include <filesystem>

#include "core/files/open_file.h"
#include "core/result/result.h"

namespace korvel::platform {

enum class LinkAtEnd { followed, not_followed };

// The status of what `path` names (of a link at its end itself when not followed); the error is
// the system's error number (ENOENT, EACCES …), for words of the caller's.
Result<files::FileStatus, int> path_status(const std::filesystem::path& path, LinkAtEnd link);

}  // namespace korvel::platform
