/*
 * Looks up a path's last component through its parent folder, opened under the caller's rules,
 * rather than by the whole path.
 */
#include "core/files/entry_status.h"

#include "core/files/folder.h"
#include "core/files/path_name.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"

namespace korvel::files {

Result<std::optional<FileStatus>> status_at(const std::filesystem::path& path,
                                            const FolderUse& holder) {
  KORVEL_ASSIGN_OR_RETURN(const Name name, Name::of(path_utf8(path.filename())));
  // A bare name has no parent part, so the current folder is opened.
  const std::filesystem::path folder_path =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  KORVEL_ASSIGN_OR_RETURN(const Folder folder, Folder::open(folder_path, holder));
  return folder.status_of(name);
}

bool entry_is_there(const std::filesystem::path& path, const FolderUse& holder) {
  const auto status = status_at(path, holder);
  // An error also gives false; callers needing the cause use status_at.
  return status && status->has_value();
}

}  // namespace korvel::files
