// The store's folders made on Windows: CreateDirectoryW with the file door's access list of the
// folder's access (owner-only, or everyone reading and entering), the parent flushed.

#include "core/files/file_status_windows.h"
#include "core/files/store.h"

namespace korvel::files {

bool detail::is_store_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Result<detail::FolderMade> detail::make_store_folder(const std::filesystem::path& folder,
                                                     FileAccess access) {
  const MadeAccess made =
      access == FileAccess::owner_only ? MadeAccess::owner_only : MadeAccess::others_read_and_run;
  const MadeSecurity security(made);
  if (!security.made(made)) return make_error("its access could not be set");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
  if (::CreateDirectoryW(folder.wstring().c_str(), &attributes)) {
    // A folder just made is an entry of its parent, lost at a power loss until that is flushed.
    const std::filesystem::path parent =
        folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
    if (const SystemError error = flush_folder_at(parent.wstring())) {
      return make_error(os_error_text(error));
    }
    return FolderMade::made;
  }
  const SystemError error = last_system_error();
  if (error == SystemCondition::exists) return FolderMade::name_held;
  return make_error(os_error_text(error));
}

std::string_view detail::user_folder_settings() {
  return "%USERPROFILE% and %APPDATA%";
}

}  // namespace korvel::files
