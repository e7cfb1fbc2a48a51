// A store's place: the walk's folder for the store's trust, and a link at the file's name
// followed hop by hop by the same rule (link_hops.h).

#include "core/files/store_place.h"

#include "core/files/file_uses.h"
#include "core/files/link_hops.h"
#include "core/files/named_path_forms.h"
#include "core/files/native_access.h"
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
                   path_utf8(why.at) + " is there but is not a folder (check " +
                       std::string(detail::user_folder_settings()) + ")"};
    }
    return std::move(why.error);
  }
  if (owner_only && walked->loose) return detail::loose_folder_refusal(path, *walked->loose);
  return std::optional<ReachedFolder>(
      ReachedFolder{std::move(walked->folder), walked->only_mine, std::move(walked->reached),
                    walked->loose ? walked->loose->note : std::string()});
}

}  // namespace

Status<> refuse_other_place(const std::filesystem::path& file) {
  if (auto refusal = named_path_form_refusal(path_utf8(file), this_systems_path_forms())) {
    return make_error(std::move(*refusal));
  }
  return Unit{};
}

Result<std::optional<detail::ReachedFolder>> detail::reach_folder(const std::filesystem::path& path,
                                                                  StoreTrust trust,
                                                                  StoreFolderMissing missing,
                                                                  FileAccess made_access) {
  const bool make = missing == StoreFolderMissing::made;
  if (trust != StoreTrust::anyone) {
    // Made by the walk itself, only where nobody else could change what it makes.
    return walk_to(path, trust, make ? uses::kSettingsFolderMade : uses::kStoreFolder, make);
  }
  auto reached = walk_to(path, trust, uses::kStoreFolderOfAnyone, false);
  if (!reached || *reached || !make) return reached;
  // Not there: made by the walk, where a link of the user's own may lead and only where nobody
  // else could change what it makes, with the entry's folder access.
  return walk_to(path, trust,
                 made_access == FileAccess::owner_only ? uses::kSettingsFolderMade
                                                       : uses::kStoreFolderSharedMade,
                 true);
}

Result<std::optional<Folder>> open_store_folder(const std::filesystem::path& folder,
                                                StoreTrust trust, StoreFolderMissing missing,
                                                FileAccess made_access) {
  auto reached = detail::reach_folder(folder, trust, missing, made_access);
  if (!reached) return std::move(reached).error();
  if (!*reached) return std::optional<Folder>();
  return std::optional<Folder>(std::move((*reached)->folder));
}

Result<std::optional<StorePlace>> reach_store_file(const std::filesystem::path& file,
                                                   StoreTrust trust, StoreFolderMissing missing,
                                                   FileAccess made_access) {
  using Reached = std::optional<StorePlace>;
  if (auto refused = refuse_other_place(file); !refused) return std::move(refused).error();
  std::filesystem::path at = file;
  // The link reached last: kept as the place when what it leads to is no file of the user's (a
  // device, a FIFO, a folder, another account's file), so that nothing is written through it and
  // a read meets what is there in its own words, as at a name that is no link.
  std::optional<StorePlace> last_link;
  detail::LinkHops hops;
  for (;;) {
    auto place = detail::named_place(at);
    if (!place) return std::move(place).error();
    auto reached = detail::reach_folder(place->folder, trust, missing, made_access);
    if (!reached) return std::move(reached).error();
    if (!*reached) return Reached();
    detail::ReachedFolder& folder = **reached;
    // A name that cannot be looked at is taken as nothing there: the read or the save that
    // follows meets the system's error in its own words.
    auto looked = folder.folder.status_of(place->name);
    const std::optional<FileStatus> seen = looked ? *looked : std::nullopt;
    const bool link = seen && seen->kind == FileKind::link;
    const bool users_file = !seen || (seen->kind == FileKind::regular &&
                                      owner_passes(seen->owner, OwnerRule::this_account_or_root));
    if (!link && last_link && !users_file) return Reached(std::move(*last_link));
    std::filesystem::path resolved = folder.resolved / path_of_utf8(place->name.text());
    StorePlace here{std::move(folder.folder), std::move(place->name), std::move(resolved), at,
                    link};
    if (!link) return Reached(std::move(here));
    // Only the user (or root) could have put a link in a folder nobody else may change.
    if (!folder.only_mine) {
      return make_error(path_utf8(at) +
                        " is a symbolic link in a folder another account may change" +
                        folder.loose_note + ", which is not followed");
    }
    auto to = hops.next(NativeAccess::handle(here.folder), here.name.text());
    if (!to) {
      switch (to.error().kind) {
        case detail::LinkStop::Kind::too_many:
          return make_error(path_utf8(at) + " is a chain of too many links");
        case detail::LinkStop::Kind::too_long:
          return make_error(path_utf8(at) + ": its link is too long to follow");
        case detail::LinkStop::Kind::not_read:
          return make_error(path_utf8(at) + ": " + os_error_text(to.error().error));
        case detail::LinkStop::Kind::not_followed_here:
          break;
      }
      return make_error(path_utf8(at) + " is a symbolic link, which is not followed");
    }
    // A relative link leads from the folder it is in, reached again from the root.
    at = detail::link_destination(place->folder, *to);
    last_link.emplace(std::move(here));
  }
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
