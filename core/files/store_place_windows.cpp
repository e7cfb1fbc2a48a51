// A store's place reached on Windows: the door's walk, no reparse point gone through, at the
// file's name as on the way (a link the user keeps there is refused in words).

#include "core/files/file_status_windows.h"
#include "core/files/own_folders.h"
#include "core/files/path_text.h"
#include "core/files/store_place.h"

namespace korvel::files {

Result<std::optional<StorePlace>> reach_store_file(const std::filesystem::path& file,
                                                   StoreTrust trust, StoreFolderMissing missing,
                                                   std::filesystem::perms made_mode) {
  using Reached = std::optional<StorePlace>;
  auto place = detail::named_place(file);
  if (!place) return std::move(place).error();
  auto reached = detail::reach_folder(place->folder, trust, missing, made_mode);
  if (!reached) return std::move(reached).error();
  if (!*reached) return Reached();
  detail::ReachedFolder& folder = **reached;
  auto there = folder.folder.status_of(place->name);
  if (!there) return std::move(there).error();
  if (*there && (*there)->kind == FileKind::link) {
    return make_error(path_utf8(file) + " is a symbolic link, which is not followed");
  }
  std::filesystem::path resolved = folder.resolved / path_of_utf8(place->name.text());
  return Reached(StorePlace{std::move(folder.folder), std::move(place->name), std::move(resolved),
                            file, false});
}

}  // namespace korvel::files
