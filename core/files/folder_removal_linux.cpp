/*
 * Removes one emptied folder by name, relative to its parent's open descriptor rather than by
 * path.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/folder_rules.h"
#include "core/files/handle_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"

namespace korvel::files {

SystemError detail::remove_empty_folder(const Folder& parent, const Name& name) {
  // AT_REMOVEDIR gives rmdir's rules: a folder still holding entries fails, as does a plain file.
  if (::unlinkat(fd_of(NativeAccess::handle(parent)), name.text().c_str(), AT_REMOVEDIR) != 0 &&
      errno != ENOENT) {
    return last_system_error();
  }
  return {};
}

}  // namespace korvel::files
