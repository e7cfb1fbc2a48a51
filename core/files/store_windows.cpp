// The store's folders made on Windows. A mode's owner bits
// alone (owner_all) make a folder of the owner's alone; any other mode lets others read and enter.

#include "core/files/file_status_windows.h"
#include "core/files/path_text.h"
#include "core/files/store.h"

namespace korvel::files {

namespace {

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

detail::MadeAccess access_of(std::filesystem::perms mode) {
  using Perms = std::filesystem::perms;
  return (mode & (Perms::group_all | Perms::others_all)) == Perms::none
             ? detail::MadeAccess::owner_only
             : detail::MadeAccess::others_read_and_run;
}

}  // namespace

Status<> make_store_folders(const std::filesystem::path& folder, std::filesystem::perms mode) {
  using Perms = std::filesystem::perms;
  constexpr Perms kOpenToRead =
      Perms::group_read | Perms::group_exec | Perms::others_read | Perms::others_exec;
  return make_store_folders(folder, mode, mode | kOpenToRead);
}

Status<> make_store_folders(const std::filesystem::path& folder, std::filesystem::perms perms,
                            std::filesystem::perms ancestors_mode) {
  if (folder.empty() || is_folder(folder)) return Unit{};
  const std::filesystem::path parent = folder.parent_path();
  if (parent != folder) {
    if (auto made = make_store_folders(parent, ancestors_mode, ancestors_mode); !made) return made;
  }
  const detail::MadeAccess access = access_of(perms);
  const detail::MadeSecurity security(access);
  if (!security.made(access)) return make_error("its access could not be set");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
  if (::CreateDirectoryW(folder.wstring().c_str(), &attributes)) return Unit{};
  const SystemError error = last_system_error();
  if (error == SystemCondition::exists && is_folder(folder)) return Unit{};
  if (error == SystemCondition::exists) {
    return make_error(path_utf8(folder) +
                      " is there but is not a folder (check USERPROFILE and APPDATA)");
  }
  return make_error(os_error_text(error));
}

}  // namespace korvel::files
