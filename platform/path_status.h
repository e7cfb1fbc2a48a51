#pragma once

// What is at a path as the system tells it now, without opening it and without a folder's checks:
// for the words, kinds and sizes shown to the user, and for a file whose identity is compared
// between two looks (the program's own file). A check that guards what is read is made on the
// file opened (core/files/open_file.h), never on this answer.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/files/open_file.h"
#include "core/result/result.h"

namespace korvel::platform {

enum class LinkAtEnd { followed, not_followed };

// The status of what `path` names (of a link at its end itself when not followed); the error is
// the system's (not found, access denied …), for words of the caller's.
Result<files::FileStatus, files::SystemError> path_status(const std::filesystem::path& path,
                                                          LinkAtEnd link);
// A path held as text is UTF-8: made a path through files::path_of_utf8, never the system's
// narrow code page.
Result<files::FileStatus, files::SystemError> path_status(const std::string& path,
                                                          LinkAtEnd link) = delete;

// The status of what is at `path`, a link at its end not followed; none when nothing is there.
// The error is the system's.
Result<std::optional<files::FileStatus>, std::error_code> status_of_path(
    const std::filesystem::path& path);

}  // namespace korvel::platform
