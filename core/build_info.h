#pragma once

// Facts about this build that travel in texts the programs send: the release and the target
// platform the clients are built for.

#include <string_view>

namespace korvel::build_info {

inline constexpr std::string_view kVersion = "1.15.71";
inline constexpr std::string_view kOsName = "windows";
inline constexpr std::string_view kArch = "x86_64";

}  // namespace korvel::build_info
