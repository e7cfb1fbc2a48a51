#include "core/files/durable_copy.h"

#include "core/files/file_status_windows.h"
#include "core/files/output_file.h"

namespace korvel::files {

namespace {

// A copy's chunk: 64 KiB, as the Linux body's.
constexpr DWORD kChunk = 1 << 16;

}  // namespace

Status<> copy_contents(NativeHandle source, NativeHandle target, StopToken stop) {
  const HANDLE from = win_handle_of(source);
  std::string buffer(kChunk, '\0');
  for (;;) {
    // The stop is a handle that is signalled once its owner ends: looked at before each chunk.
    // A read from a pipe that is slow to give is not waited past here: the copies this door
    // makes read files, which answer at once.
    if (stop.can_stop() && ::WaitForSingleObject(win_handle_of(stop), 0) == WAIT_OBJECT_0) {
      return make_error(kCopyStoppedText);
    }
    DWORD count = 0;
    if (!::ReadFile(from, buffer.data(), kChunk, &count, nullptr)) {
      const SystemError error = last_system_error();
      if (error.value() == ERROR_BROKEN_PIPE || error.value() == ERROR_HANDLE_EOF) return Unit{};
      return make_error(os_error_text(error));
    }
    if (count == 0) return Unit{};
    if (auto written = write_all(target, std::string_view(buffer.data(), count)); !written) {
      return make_error(os_error_text(written.error()));
    }
  }
}

Status<> copy_file_durably(const std::filesystem::path& source,
                           const std::filesystem::path& destination, StopToken stop) {
  UniqueFd from = own_win_handle(
      ::CreateFileW(source.wstring().c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!from.valid()) return make_error(os_error_text(last_system_error()));
  // A new file only (an existing one is never written over), never through a reparse point; its
  // access is inherited from its folder, as a copy the user makes gets.
  UniqueFd to = own_win_handle(
      ::CreateFileW(destination.wstring().c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!to.valid()) return make_error(os_error_text(last_system_error()));
  auto copied = copy_contents(from.get(), to.get(), stop);
  if (copied && !::FlushFileBuffers(win_handle_of(to))) {
    copied = make_error(os_error_text(last_system_error()));
  }
  if (!copied) {
    // Removed by its handle, so that nothing but what this copy made goes.
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(win_handle_of(to), FileDispositionInfo, &gone, sizeof gone);
    return copied;
  }
  // Windows flushes no folder: the new name is the file system's to keep (folder.h).
  if (const SystemError error = to.close()) return make_error(os_error_text(error));
  return Unit{};
}

SystemError move_if_name_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_WRITE_THROUGH)) {
    return last_system_error();
  }
  return {};
}

}  // namespace korvel::files
