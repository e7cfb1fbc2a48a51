#include "platform/local_boundary/start_from_file_windows.h"

#include <windows.h>

#include "core/files/file_status_windows.h"
#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"

namespace korvel::platform::local_boundary {

std::optional<StartFailure> replaced_since_its_check(const Program& program,
                                                     const CheckedProgram& file) {
  const HANDLE again = ::CreateFileW(file.path().c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (again == INVALID_HANDLE_VALUE) return StartFailure{files::last_system_error(), {}};
  const files::UniqueFd held = files::own_win_handle(again);
  auto status = files::detail::status_of_handle(again);
  if (status && status->identity == file.identity()) return std::nullopt;
  return StartFailure{{}, "not using " + program.name() + ": it was replaced after its check"};
}

}  // namespace korvel::platform::local_boundary
