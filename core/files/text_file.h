#pragma once

// Reading a file the programs read without keeping it (a stamp, a list of the user's folders, an
// option's file, another program's settings) whole, as bounded_read.h reads, with the bound the
// caller gives. A file the programs keep is a store, read through its entry of store_list.h
// (store.h) instead.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result/result.h"
#include "core/text/utf8.h"

namespace korvel::files {

// Settings files are a few kilobytes; anything above this is not one of ours.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// The whole file as text; none when it does not exist (no such file, or a component of its
// folder is not a folder). The file must be a regular file (symbolic links to one are followed)
// of at most `max_bytes`; it is opened without blocking, so a FIFO in its place is refused at
// once. Other failures, and bytes that are not UTF-8, give an error whose text is the cause
// alone; the caller puts the path in front.
Result<std::optional<std::string>> read_utf8_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes = kMaxSettingsFileBytes);

// As read_utf8_file, for a path the user names (an option's file, a key file): a symbolic link
// on the way is followed only from a folder the user alone may change (open_file.h's
// `followed_in_own_folders`), so a link another account planted in a shared folder such as /tmp
// never leads to the user's own files: "it is a symbolic link in a folder another account may
// change, which is not followed".
Result<std::optional<std::string>> read_named_utf8_file(
    const std::filesystem::path& path, std::size_t max_bytes = kMaxSettingsFileBytes);

// As read_named_utf8_file, the text keeping the type that says it was checked.
Result<std::optional<Utf8Text>> read_named_utf8_text_file(
    const std::filesystem::path& path, std::size_t max_bytes = kMaxSettingsFileBytes);

// As read_utf8_file, for a file that holds a token or a trusted identity: the folder that holds
// it and the file itself must belong to this account (or to root) and must not be writable by
// group or others, the rule OpenSSH applies to its own files. A breach is an error that names the
// path and the fix.
Result<std::optional<std::string>> read_private_settings_file(
    const std::filesystem::path& path, std::size_t max_bytes = kMaxSettingsFileBytes);

}  // namespace korvel::files
