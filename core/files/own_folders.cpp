// The walk's rule that needs no call of the system's: a named path's folder and name.

#include "core/files/own_folders.h"
#include "core/files/path_text.h"

namespace korvel::files::detail {

Result<NamedPlace> named_place(const std::filesystem::path& path) {
  auto name = Name::of(path_utf8(path.filename()));
  if (!name) return make_error(path_utf8(path) + " names no file");
  return NamedPlace{path.has_parent_path() ? path.parent_path() : ".", std::move(*name)};
}

}  // namespace korvel::files::detail
