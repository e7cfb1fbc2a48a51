#pragma once

// Where this machine mounts a file system of a type (/proc/self/mounts), for the tests that meet
// the kernel's own file systems where they are.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace korvel::testing {

// The first mount point of a file system of `type` ("proc", "sysfs", "cgroup2", "configfs" …);
// none where none is mounted (or only at a path the table writes with escapes).
inline std::optional<std::filesystem::path> mount_of_type(std::string_view type) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, point, kind;
    if (!(fields >> device >> point >> kind)) continue;
    if (kind == type && point.find('\\') == std::string::npos) return point;
  }
  return std::nullopt;
}

}  // namespace korvel::testing
