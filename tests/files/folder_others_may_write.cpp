/*
 * Makes a folder open to every account, in one call on Windows and by creating then widening it
 * elsewhere.
 */
#include "tests/files/folder_others_may_write.h"

#ifdef _WIN32
#include <windows.h>
// The access list's text form; it needs windows.h's types first.
#include <sddl.h>
#endif

#include <system_error>

namespace korvel::files::testing {

bool make_folder_others_may_write(const std::filesystem::path& path) {
#ifdef _WIN32
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // P keeps the parent's inheritable entries out; OICI passes the grant to files and subfolders.
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = ::CreateDirectoryW(path.wstring().c_str(), &attributes);
  ::LocalFree(descriptor);
  return made;
#else
  std::error_code error;
  // An existing folder also gives false, its mode untouched.
  if (!std::filesystem::create_directory(path, error)) return false;
  // The umask cuts the mode at creation, so it is set afterwards; if this fails, the folder stays.
  std::filesystem::permissions(path, std::filesystem::perms::all, error);
  return !error;
#endif
}

}  // namespace korvel::files::testing
