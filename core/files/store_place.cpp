// A store's place: the walk's folder for the store's trust, on each system's body of the walk and
// of a link at the file's name.

#include "core/files/store_place.h"

#include "core/files/file_uses.h"
#include "core/files/own_folders.h"
#include "core/files/path_text.h"
#include "core/files/set_aside.h"

namespace korvel::files {

namespace {

using detail::ReachedFolder;

// The walk, with nothing made: none when a folder of the way is not there.
Result<std::optional<ReachedFolder>> walk_to(const std::filesystem::path& path, StoreTrust trust,
                                             const FolderUse& use, bool make) {
  const bool owner_only = trust != StoreTrust::anyone;
  auto walked = detail::walk_to_folder(path, use, detail::LastLink::followed_in_own_folders);
  if (!walked) {
    detail::WalkError& why = walked.error();
    const SystemError error(why.system_error, std::system_category());
    const bool not_there = error == SystemCondition::not_found ||
                           error == SystemCondition::not_a_folder || why.above_is_no_folder;
    if (!make && not_there) return std::optional<ReachedFolder>();
    if (make && why.no_folder) {
      // A home of /dev/null, say: the words say where to look.
      return Error{"creating " + path_utf8(path),
                   path_utf8(why.at) +
                       " is there but is not a folder (check HOME and "
                       "XDG_CONFIG_HOME)"};
    }
    return std::move(why.error);
  }
  if (owner_only && walked->loose) return detail::loose_folder_refusal(path, *walked->loose);
  return std::optional<ReachedFolder>(
      ReachedFolder{std::move(walked->folder), walked->only_mine, std::move(walked->reached)});
}

}  // namespace

Result<std::optional<detail::ReachedFolder>> detail::reach_folder(
    const std::filesystem::path& path, StoreTrust trust, StoreFolderMissing missing,
    std::filesystem::perms made_mode) {
  const bool make = missing == StoreFolderMissing::made;
  if (trust != StoreTrust::anyone) {
    // Made by the walk itself, only where nobody else could change what it makes.
    return walk_to(path, trust, make ? uses::kSettingsFolderMade : uses::kStoreFolder, make);
  }
  auto reached = walk_to(path, trust, uses::kStoreFolderOfAnyone, false);
  if (!reached || *reached || !make) return reached;
  // Not there: made by the walk, where a link of the user's own may lead and only where nobody
  // else could change what it makes, with the entry's folder mode.
  return walk_to(path, trust,
                 made_mode == std::filesystem::perms::owner_all ? uses::kSettingsFolderMade
                                                                : uses::kStoreFolderSharedMade,
                 true);
}

Result<std::optional<Folder>> open_store_folder(const std::filesystem::path& folder,
                                                StoreTrust trust, StoreFolderMissing missing,
                                                std::filesystem::perms made_mode) {
  auto reached = detail::reach_folder(folder, trust, missing, made_mode);
  if (!reached) return std::move(reached).error();
  if (!*reached) return std::optional<Folder>();
  return std::optional<Folder>(std::move((*reached)->folder));
}

Result<std::filesystem::path> set_aside_unreadable_store(const std::filesystem::path& file,
                                                         StoreTrust trust) {
  auto place = reach_store_file(file, trust, StoreFolderMissing::none_there);
  if (!place) return std::move(place).error();
  if (!*place)
    return make_error(path_utf8(file) + ": " +
                      os_error_text(system_error_of(SystemCondition::not_found)));
  return set_aside_unreadable((*place)->folder, (*place)->name);
}

}  // namespace korvel::files
