#include "core/files/output_file.h"

#include <algorithm>
#include <string>

#include "core/files/file_status_windows.h"

namespace korvel::files {

namespace {

std::error_code last_error() {
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// The file opened for writing, made when missing; `fresh` only when this call made it. The
// handle is not inherited (no security attributes ask for that), as close-on-exec keeps it on
// Linux; readers, writers and a removal of the name are shared, as a log's are on Linux.
Result<UniqueFd, std::error_code> open_writing(const std::filesystem::path& path, OutputStart start,
                                               DWORD disposition, const SECURITY_ATTRIBUTES* made) {
  // At the end: append data alone, so every write goes to the file's end whoever else writes.
  const DWORD access =
      start == OutputStart::at_end ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
  UniqueFd file = own_win_handle(::CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      const_cast<SECURITY_ATTRIBUTES*>(made), disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
  if (start == OutputStart::empty && !::SetEndOfFile(win_handle_of(file))) return last_error();
  return file;
}

}  // namespace

Result<UniqueFd, std::error_code> open_output_file(const std::filesystem::path& path,
                                                   OutputStart start) {
  return open_writing(path, start, OPEN_ALWAYS, nullptr);
}

// A file made here gets the file door's access list of `made` (file_status_windows.h); one that
// is there keeps its own.
Result<UniqueFd, std::error_code> open_output_file(const std::filesystem::path& path,
                                                   OutputStart start, FileAccess made) {
  const detail::MadeAccess access = detail::made_access_of(made);
  if (access == detail::MadeAccess::inherited) {
    return open_writing(path, start, OPEN_ALWAYS, nullptr);
  }
  const detail::MadeSecurity security(access);
  if (!security.made(access)) return std::make_error_code(std::errc::permission_denied);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security.descriptor(), FALSE};
  auto created = open_writing(path, start, CREATE_NEW, &attributes);
  if (created || created.error().value() != ERROR_FILE_EXISTS) return created;
  return open_writing(path, start, OPEN_EXISTING, nullptr);
}

Status<std::error_code> write_all(NativeHandle file, std::string_view bytes) {
  const HANDLE handle = win_handle_of(file);
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data(), piece, &wrote, nullptr)) return last_error();
    // A write that takes nothing would be tried again for ever.
    if (wrote == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(wrote);
  }
  return Unit{};
}

// No other program can make a Windows handle of this program's return at once without room (a
// pipe is non-blocking only by its own creator's choice, and none of the programs' is): a write
// waits as a blocking write does, and the stop is looked at before each piece.
Status<std::error_code> write_all(NativeHandle file, std::string_view bytes, StopToken stop) {
  constexpr std::size_t kPiece = 4096;
  while (!bytes.empty()) {
    if (stop.can_stop() && ::WaitForSingleObject(win_handle_of(stop), 0) == WAIT_OBJECT_0) {
      return std::make_error_code(std::errc::operation_canceled);
    }
    const std::string_view piece = bytes.substr(0, kPiece);
    if (auto written = write_all(file, piece); !written) return written;
    bytes.remove_prefix(piece.size());
  }
  return Unit{};
}

}  // namespace korvel::files
