/*
 * Removes an emptied folder through a handle opened beneath its parent's: the handle marks the
 * folder for deletion, and closing it lets the folder go.
 */
#include "core/files/file_status_windows.h"
#include "core/files/folder_rules.h"
#include "core/files/native_access.h"

namespace korvel::files {

SystemError detail::remove_empty_folder(const Folder& parent, const Name& name) {
  detail::Beneath how;
  // DELETE is the right that setting the disposition below requires.
  how.access = DELETE | FILE_READ_ATTRIBUTES;
  how.options = FILE_DIRECTORY_FILE;
  auto folder = detail::open_beneath(win_handle_of(NativeAccess::handle(parent)),
                                     wide_of(name.text()).value_or(std::wstring()), how);
  if (!folder) {
    if (folder.error() == SystemCondition::not_found) return {};
    return folder.error();
  }
  FILE_DISPOSITION_INFO gone{TRUE};
  // Marking fails while the folder still holds entries, so nothing inside is lost.
  if (!::SetFileInformationByHandle(win_handle_of(*folder), FileDispositionInfo, &gone,
                                    sizeof gone)) {
    return last_system_error();
  }
  return {};
}

}  // namespace korvel::files
