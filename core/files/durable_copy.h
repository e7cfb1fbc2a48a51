#pragma once

// Copies that cannot lose what they replace: the new file is written whole and flushed beside its
// target before anything at the target is moved, and a copy that fails removes what it wrote.

#include <filesystem>
#include <functional>

#include "core/result/result.h"

namespace korvel::files {

// Copies `source` to `destination`, a name that must be free (an existing file is never written
// over), with the source's permission bits, and flushes it and its folder to disk. On failure
// nothing is left at `destination`; the error is the cause alone, the system's words ("No space
// left on device (os error 28)"). `stopped`, when given, is asked before each chunk and when a
// read is interrupted (a signal): once it holds, the copy ends as a failure ("the copy was
// stopped") and leaves nothing.
Status<> copy_file_durably(const std::filesystem::path& source,
                           const std::filesystem::path& destination,
                           const std::function<bool()>& stopped = {});

// Renames `from` to `to` only when nothing is at `to`. The error is the cause alone.
Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvel::files
