#pragma once

// What the stand-in node can tell about a process of its own machine, for adopting it.

#include <cstdint>
#include <optional>
#include <string>

namespace korvel::testnode {

bool process_exists(std::uint32_t pid);

// Where the process runs; none when that cannot be read.
std::optional<std::string> process_working_dir(std::uint32_t pid);

}  // namespace korvel::testnode
