#include "platform/local_boundary/program_lookup.h"

#include <windows.h>

#include "core/files/file_status_windows.h"
#include "platform/local_boundary/detail/program_candidate.h"

namespace korvel::platform::local_boundary {
namespace {

std::optional<std::string> variable(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), size);
  if (got == 0 || got >= size) return std::nullopt;
  value.resize(got);
  return files::utf8_of(value);
}

}  // namespace

namespace detail {

// A file, not a folder, its links followed; whether this account may run it is the start's to
// say, as Windows' own search leaves it.
bool runnable_file_at(const std::filesystem::path& candidate) {
  const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace detail

std::optional<std::string> search_path() {
  return variable(L"PATH");
}

// PATHEXT, else what Windows takes when it is unset.
std::optional<std::string> program_endings() {
  if (auto endings = variable(L"PATHEXT")) return endings;
  return std::string(".COM;.EXE");
}

}  // namespace korvel::platform::local_boundary
