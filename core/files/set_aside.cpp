#include "core/files/set_aside.h"

#include <chrono>
#include <string>

#include "core/files/path_text.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

constexpr int kMostTries = 1000;

}  // namespace

Result<std::filesystem::path> set_aside_unreadable(const Folder& folder, const Name& name) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::string base = name.text() + ".unreadable-" + std::to_string(seconds);
  for (int n = 1; n <= kMostTries; ++n) {
    KORVEL_ASSIGN_OR_RETURN(const Name aside,
                            Name::of(n > 1 ? base + "-" + std::to_string(n) : base));
    KORVEL_ASSIGN_OR_RETURN(const auto held, folder.status_of(aside));
    if (held) continue;
    // Refused when the name was taken since the look: never over an earlier copy.
    auto renamed = folder.rename(name, aside, OnNameHeld::refuse);
    if (renamed) return folder.path() / path_of_utf8(aside.text());
    if (renamed.error().renamed) return std::move(renamed).error();
    KORVEL_ASSIGN_OR_RETURN(const auto taken, folder.status_of(aside));
    if (!taken) return std::move(renamed).error();
  }
  return make_error("no free name to keep " + name.text() + " aside under");
}

Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path,
                                                   const FolderUse& holder) {
  KORVEL_ASSIGN_OR_RETURN(const Name name, Name::of(path_utf8(path.filename())));
  KORVEL_ASSIGN_OR_RETURN(
      const Folder folder,
      Folder::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."),
                   holder));
  return set_aside_unreadable(folder, name);
}

}  // namespace korvel::files
