#pragma once

// Files the user picked on this machine, handed to the front end: whole, in one byte bundle, or
// as paths that the application remembers until the front end releases them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

// A bundle's content length is 32 bits: a file of this size or more cannot travel in one.
inline constexpr std::uint64_t kMaxBundledFile = std::uint64_t{1} << 32;

// For each path in order: its name's length (4 bytes, little-endian), the name (the last path
// component, invalid UTF-8 replaced), the content's length (4 bytes) and the content. Each file's
// content goes straight into the bundle, which is reserved once for its final size, so a file is
// held in memory once.
Result<std::string> read_device_file_bundle(const std::vector<std::string>& paths);
// The same with each file refused from `most_bytes` on (below kMaxBundledFile), by what its read
// gives as much as by its size before the read: a file that grows while it is read is refused
// once it reaches the bound.
Result<std::string> read_device_file_bundle(const std::vector<std::string>& paths,
                                            std::uint64_t most_bytes);

// The paths' "[{"path","name","size"},...]", each path handed to `pick` as it is taken; a later
// failure leaves the earlier paths picked.
Result<std::string> picked_device_files_json(const std::vector<std::string>& paths,
                                             const std::function<void(const std::string&)>& pick);

}  // namespace korvel::app
