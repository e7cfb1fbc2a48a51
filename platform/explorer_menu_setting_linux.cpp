/*
 * Stores the choice in two steps, reaching the file's place and then replacing its whole contents
 * there; a failure of either becomes an error that names the path.
 */
#include "platform/explorer_menu_setting.h"

#include <fmt/format.h>

#include "core/files/file_uses.h"
#include "core/files/path_text.h"
#include "core/files/store_place.h"

namespace korvel::platform {

Status<> write_explorer_menu_disabled(bool disabled, const std::filesystem::path& stand_in) {
  auto place = files::reach_store_file(stand_in, files::StoreTrust::owner_only,
                                       files::StoreFolderMissing::made);
  // Two failures meet here: a place that is an error, and one that succeeded but is empty, which
  // has no error text to ask for.
  if (!place || !*place) {
    return Error{fmt::format("could not write {}: {}", files::path_utf8(stand_in),
                             place ? "its folder is not there" : place.error().full_text())};
  }
  auto written = (*place)->folder.replace(
      (*place)->name, disabled ? "Disabled=1\n" : "Disabled=0\n", files::uses::kFileManagerOptOut);
  if (!written) {
    return Error{fmt::format("could not write {}: {}", files::path_utf8(stand_in),
                             written.error().full_text())};
  }
  return Unit{};
}

}  // namespace korvel::platform
