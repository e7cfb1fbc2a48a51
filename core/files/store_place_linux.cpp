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

}  // namespace

Result<std::optional<StorePlace>> reach_store_file(const std::filesystem::path& file,
                                                   StoreTrust trust, StoreFolderMissing missing,
                                                   FileAccess made_access) {
  using Reached = std::optional<StorePlace>;
  std::filesystem::path at = file;
  // The link reached last: kept as the place when what it leads to is no file of the user's (a
  // device, a FIFO, a folder, another account's file), so that nothing is written through it and
  // a read meets what is there in its own words, as at a name that is no link.
  std::optional<StorePlace> last_link;
  for (int hops = 0;; ++hops) {
    auto place = detail::named_place(at);
    if (!place) return std::move(place).error();
    auto reached = detail::reach_folder(place->folder, trust, missing, made_access);
    if (!reached) return std::move(reached).error();
    if (!*reached) return Reached();
    detail::ReachedFolder& folder = **reached;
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

}  // namespace korvel::files
