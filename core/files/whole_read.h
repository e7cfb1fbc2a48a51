#pragma once

// Reading a file the programs read without keeping it (a stamp, a list of the user's folders,
// another program's settings, a file of the system's process table) whole, through the door: the
// file is opened as open_named_file opens one for its use (open_file.h: links as the use says, a
// FIFO or a device refused at once, the owner the use allows) and read no further than one byte
// past the use's bound. A file the programs keep is a store, read through its entry (store.h).

#include <filesystem>
#include <optional>
#include <string>

#include "core/files/bounded_read.h"
#include "core/files/file_use.h"
#include "core/result/result.h"

namespace korvel::files {

// The whole file for the use (its opening `read`); none when nothing is there (no such file, or a
// component of its folder is not a folder). `bytes` says whether it must be UTF-8. An error is
// the cause alone, for the caller to put the path in front: "not a regular file: the path leads
// to a FIFO", "larger than N bytes, far more than any settings file holds", "stream did not
// contain valid UTF-8", or the door's refusal without the path ("it is a symbolic link, which is
// not followed", "it belongs to another user (uid N) …").
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path,
                                                   const FileUse& use,
                                                   ReadBytes bytes = ReadBytes::utf8);

}  // namespace korvel::files
