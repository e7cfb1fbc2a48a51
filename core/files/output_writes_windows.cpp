// The writes of standard output on Windows: WriteFile, the stop looked at between pieces
// (output_file.h says why a write there never finds a handle made non-blocking by another); to a
// console, the text as UTF-16 through WriteConsoleW, which shows it whole whatever the console's
// code page.

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include "core/files/handle_windows.h"
#include "core/files/os_error.h"
#include "core/files/output_file.h"
#include "core/files/output_writes.h"

namespace korvel::files {

namespace {

// A console: a character device that answers for its console mode.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

// Whether a write to `handle` can wait for a reader: anything but a file on a disk.
bool writes_may_block(HANDLE handle) {
  return ::GetFileType(handle) != FILE_TYPE_DISK;
}

// A console takes at most this many units a call on older Windows.
constexpr std::size_t kConsolePiece = 8192;

Status<> write_console(HANDLE console, std::u16string_view units) {
  while (!units.empty()) {
    const auto piece = static_cast<DWORD>(std::min(units.size(), kConsolePiece));
    DWORD wrote = 0;
    if (!::WriteConsoleW(console, units.data(), piece, &wrote, nullptr) || wrote == 0) {
      const SystemError error(static_cast<int>(::GetLastError()), std::system_category());
      return Error{os_error_text(error)};
    }
    units.remove_prefix(wrote);
  }
  return Unit{};
}

}  // namespace

OutputFileBuffer::OutputFileBuffer(NativeHandle output, StopToken stop)
    : output_(output),
      stop_(stop),
      terminal_(is_console(win_handle_of(output))),
      may_block_(writes_may_block(win_handle_of(output))) {}

Status<> OutputFileBuffer::write_through(std::string_view bytes) {
  if (terminal_) return write_console(win_handle_of(output_), console_.take(bytes));
  auto written = stop_.can_stop() ? write_all(output_, bytes, stop_) : write_all(output_, bytes);
  if (written) return Unit{};
  if (written.error() == std::errc::operation_canceled) return Error{kStoppedText};
  return Error{write_error_kind(written.error()), write_error_text(written.error())};
}

}  // namespace korvel::files
