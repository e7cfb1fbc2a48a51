// A store's place reached on Linux: the door's walk, and a link at the file's name followed by
// the same rule.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_uses.h"
#include "core/files/handle_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"
#include "core/files/own_folders.h"
#include "core/files/set_aside.h"
#include "core/files/store_place.h"

namespace korvel::files {

namespace {

constexpr int kMaxLinkHops = 40;

struct ReachedFolder {
  Folder folder;
  bool only_mine = false;
  std::filesystem::path resolved;
};

// The walk, with nothing made: none when a folder of the way is not there.
Result<std::optional<ReachedFolder>> walk_to(const std::filesystem::path& path, StoreTrust trust,
                                             const FolderUse& use, bool make) {
  const bool owner_only = trust != StoreTrust::anyone;
  auto walked = detail::walk_to_folder(path, use, detail::LastLink::followed_in_own_folders);
  if (!walked) {
    detail::WalkError& why = walked.error();
    const bool not_there =
        why.system_error == ENOENT || why.system_error == ENOTDIR || why.above_is_no_folder;
    if (!make && not_there) return std::optional<ReachedFolder>();
    if (make && why.no_folder) {
      // A home of /dev/null, say: the words say where to look.
      return Error{"creating " + path.string(), why.at.string() +
                                                    " is there but is not a folder (check HOME and "
                                                    "XDG_CONFIG_HOME)"};
    }
    return std::move(why.error);
  }
  if (owner_only && walked->loose) return detail::loose_folder_refusal(path, *walked->loose);
  return std::optional<ReachedFolder>(
      ReachedFolder{std::move(walked->folder), walked->only_mine, std::move(walked->reached)});
}

Result<std::optional<ReachedFolder>> reach_folder(const std::filesystem::path& path,
                                                  StoreTrust trust, StoreFolderMissing missing,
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

}  // namespace

Result<std::optional<Folder>> open_store_folder(const std::filesystem::path& folder,
                                                StoreTrust trust, StoreFolderMissing missing,
                                                std::filesystem::perms made_mode) {
  auto reached = reach_folder(folder, trust, missing, made_mode);
  if (!reached) return std::move(reached).error();
  if (!*reached) return std::optional<Folder>();
  return std::optional<Folder>(std::move((*reached)->folder));
}

Result<std::optional<StorePlace>> reach_store_file(const std::filesystem::path& file,
                                                   StoreTrust trust, StoreFolderMissing missing,
                                                   std::filesystem::perms made_mode) {
  using Reached = std::optional<StorePlace>;
  std::filesystem::path at = file;
  // The link reached last: kept as the place when what it leads to is no file of the user's (a
  // device, a FIFO, a folder, another account's file), so that nothing is written through it and
  // a read meets what is there in its own words, as at a name that is no link.
  std::optional<StorePlace> last_link;
  for (int hops = 0;; ++hops) {
    auto place = detail::named_place(at);
    if (!place) return std::move(place).error();
    auto reached = reach_folder(place->folder, trust, missing, made_mode);
    if (!reached) return std::move(reached).error();
    if (!*reached) return Reached();
    ReachedFolder& folder = **reached;
    struct stat seen;
    const int held = fd_of(NativeAccess::handle(folder.folder));
    const bool there = ::fstatat(held, place->name.text().c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0;
    const bool link = there && S_ISLNK(seen.st_mode);
    const bool users_file =
        !there || (S_ISREG(seen.st_mode) &&
                   owner_passes(account_of_uid(seen.st_uid), OwnerRule::this_account_or_root));
    if (!link && last_link && !users_file) return Reached(std::move(*last_link));
    std::filesystem::path resolved = folder.resolved / place->name.text();
    StorePlace here{std::move(folder.folder), std::move(place->name), std::move(resolved), at,
                    link};
    if (!link) return Reached(std::move(here));
    // Only the user (or root) could have put a link in a folder nobody else may change.
    if (!folder.only_mine) {
      return make_error(at.string() +
                        " is a symbolic link in a folder another account may change, which is "
                        "not followed");
    }
    if (hops >= kMaxLinkHops) return make_error(at.string() + " is a chain of too many links");
    char target[4096];
    const ssize_t n = ::readlinkat(held, here.name.text().c_str(), target, sizeof target);
    if (n < 0) return make_error(at.string() + ": " + os_error_text(errno));
    if (static_cast<std::size_t>(n) >= sizeof target) {
      return make_error(at.string() + ": its link is too long to follow");
    }
    const std::filesystem::path to(std::string(target, static_cast<std::size_t>(n)));
    // A relative link leads from the folder it is in, reached again from the root.
    at = to.is_absolute() ? to : place->folder / to;
    last_link.emplace(std::move(here));
  }
}

Result<std::filesystem::path> set_aside_unreadable_store(const std::filesystem::path& file,
                                                         StoreTrust trust) {
  auto place = reach_store_file(file, trust, StoreFolderMissing::none_there);
  if (!place) return std::move(place).error();
  if (!*place) return make_error(file.string() + ": " + os_error_text(ENOENT));
  return set_aside_unreadable((*place)->folder, (*place)->name);
}

}  // namespace korvel::files
