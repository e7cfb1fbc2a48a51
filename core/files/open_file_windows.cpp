// The open file on Windows: reads at an offset and writes by its handle.

#include "core/files/open_file.h"

#include <algorithm>

#include "core/files/file_status_windows.h"
#include "core/files/path_text.h"

namespace korvel::files {

namespace {

Error system_error(const SystemError& error) {
  return make_error(os_error_text(error));
}

// One ReadFile or WriteFile moves at most this much: its count is a DWORD.
constexpr std::size_t kMostAtOnce = 1 << 30;

}  // namespace

Result<OpenFile> OpenFile::adopt(UniqueFd fd, std::filesystem::path path) {
  auto status = detail::status_of_handle(win_handle_of(fd));
  if (!status) return std::move(status).error();
  return OpenFile(std::move(fd), *status, std::move(path));
}

Result<std::size_t> OpenFile::read_at(std::uint64_t offset, std::span<char> into) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min(into.size(), kMostAtOnce));
  if (!::ReadFile(win_handle_of(fd_), into.data(), wanted, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return system_error(last_system_error());
  }
  return static_cast<std::size_t>(got);
}

Status<> OpenFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD count = static_cast<DWORD>(std::min(bytes.size(), kMostAtOnce));
    if (!::WriteFile(win_handle_of(fd_), bytes.data(), count, &put, nullptr)) {
      return system_error(last_system_error());
    }
    bytes.remove_prefix(put);
  }
  return Unit{};
}

Status<> OpenFile::truncate(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(win_handle_of(fd_), FileEndOfFileInfo, &end, sizeof end)) {
    return system_error(last_system_error());
  }
  return Unit{};
}

// The room a file is given ahead (FileAllocationInfo) is taken back at its close, so nothing held
// open meanwhile is kept by it: nothing is reserved.
Status<> OpenFile::reserve(std::uint64_t) {
  return Unit{};
}

Status<> OpenFile::sync() {
  if (!::FlushFileBuffers(win_handle_of(fd_))) return system_error(last_system_error());
  return Unit{};
}

Result<FileStatus> OpenFile::current_status() const {
  return detail::status_of_handle(win_handle_of(fd_));
}

}  // namespace korvel::files
