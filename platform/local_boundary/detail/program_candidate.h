#pragma once

// What a lookup asks of the system for each candidate it meets (its body's).

#include <filesystem>

namespace korvel::platform::local_boundary::detail {

// Whether `candidate` is a regular file this account may run, its links followed: a lookup goes
// on past one that is not, as the system's own search does.
bool runnable_file_at(const std::filesystem::path& candidate);

}  // namespace korvel::platform::local_boundary::detail
