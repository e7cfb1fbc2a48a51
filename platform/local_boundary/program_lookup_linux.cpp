/*
 * Supplies what the lookup asks of a Linux system: whether a candidate can be run, what PATH
 * holds, and which endings programs take.
 */
#include "platform/local_boundary/program_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/local_boundary/detail/program_candidate.h"

namespace korvel::platform::local_boundary {

namespace detail {

bool runnable_file_at(const std::filesystem::path& candidate) {
  struct stat info {};
  // stat follows links, so a link to a regular file passes; the type test keeps out folders, which
  // may carry execute permission too.
  return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace detail

std::optional<std::string> search_path() {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Linux names a program by its file's name alone.
std::optional<std::string> program_endings() {
  return std::nullopt;
}

}  // namespace korvel::platform::local_boundary
