#include "core/files/own_folders.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

#include "core/files/file_status_linux.h"
#include "core/files/folder_writers.h"
#include "core/files/handle_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"

namespace korvel::files::detail {

namespace {

constexpr int kMaxLinkHops = 40;

// A folder of the way reached so far.
struct Step {
  UniqueFd fd;
  FileStatus status;
  bool sticky = false;
  std::filesystem::path at;  // where it is, every link on the way resolved
};

mode_t made_mode(FolderKind kind) {
  return kind == FolderKind::programs_shared ? 0755 : 0700;
}

// Whether nobody but this account or root may change what the last folder of `way` holds; or,
// `to_make_in`, whether nobody else may rename or remove what this account makes in it (a shared
// sticky folder such as /tmp passes).
// The first folder of `way` that another account may change: the folder itself when it is not
// this account's or root's, or when others may write it (above the last, unless it is sticky).
const Step* first_loose(const std::vector<Step>& way, bool to_make_in = false) {
  for (std::size_t i = 0; i < way.size(); ++i) {
    const Step& step = way[i];
    const bool holding = i + 1 == way.size() && !to_make_in;
    if (!owner_passes(step.status.owner, OwnerRule::this_account_or_root)) return &step;
    if (others_may_write_folder(step.status) && (holding || !step.sticky)) return &step;
  }
  return nullptr;
}

bool only_mine(const std::vector<Step>& way, bool to_make_in = false) {
  return first_loose(way, to_make_in) == nullptr;
}

// The folder opened, or the system's error number.
Result<Step, int> opened_step(int at, const std::string& name, const std::filesystem::path& where) {
  UniqueFd fd =
      files::own_fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno;
  struct stat info;
  if (::fstat(fd_of(fd), &info) != 0) return errno;
  return Step{std::move(fd), status_of(info), (info.st_mode & S_ISVTX) != 0, where};
}

std::deque<std::string> components_of(const std::filesystem::path& path) {
  std::deque<std::string> out;
  for (const auto& part : path.relative_path()) {
    const std::string text = part.string();
    if (!text.empty()) out.push_back(text);
  }
  return out;
}

}  // namespace

Result<WalkedFolder, WalkError> walk_to_folder(const std::filesystem::path& path,
                                               const FolderUse& use, LastLink last) {
  using Walked = Result<WalkedFolder, WalkError>;
  const auto refusal = [&](const std::filesystem::path& at, Error words) {
    return Walked(WalkError{0, at, std::move(words)});
  };
  if (path.empty())
    return Walked(WalkError{ENOENT, path, make_error(": " + os_error_text(ENOENT))});
  std::error_code ec;
  const std::filesystem::path whole =
      path.is_absolute() ? path : std::filesystem::absolute(path, ec);
  if (ec)
    return Walked(WalkError{ec.value(), path, make_error(path.string() + ": " + ec.message())});

  std::vector<Step> way;
  auto root = opened_step(AT_FDCWD, "/", "/");
  if (!root)
    return Walked(WalkError{root.error(), "/", make_error("/: " + os_error_text(root.error()))});
  way.push_back(std::move(*root));
  std::deque<std::string> rest = components_of(whole);
  // The system's error at `at`, named by the path the caller named.
  const auto system_failure = [&](const std::filesystem::path& at, int error) {
    return Walked(WalkError{error, at, make_error(path.string() + ": " + os_error_text(error))});
  };
  int hops = 0;
  std::optional<std::string> made;  // the folder this walk made last, given its mode once opened
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (way.size() > 1) way.pop_back();
      continue;
    }
    const Step& here = way.back();
    const std::filesystem::path at = here.at / part;
    struct stat seen;
    if (::fstatat(fd_of(here.fd), part.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (error != ENOENT || use.missing != FolderMissing::made) return system_failure(at, error);
      // A folder of the programs' own is made only where nobody else could change it first.
      // The words name the folder another account may change, which may lie further up.
      if (const Step* loose = first_loose(way, true); use.kind != FolderKind::user_named && loose) {
        return refusal(at, Error{"creating " + path.string(),
                                 loose->at.string() + " is a folder another account may change"});
      }
      const mode_t mode = rest.empty() ? made_mode(use.kind) : 0755;
      if (::mkdirat(fd_of(here.fd), part.c_str(), mode) == 0) {
        made = part;
        // Its name is an entry of the folder it was made in: synced there before it is used.
        if (::fsync(fd_of(here.fd)) != 0) {
          return refusal(at, Error{"creating " + path.string(), os_error_text(errno)});
        }
      } else if (errno != EEXIST) {
        return refusal(at, Error{"creating " + path.string(), os_error_text(errno)});
      }
      rest.push_front(part);  // looked at again, whoever made it
      continue;
    }
    if (S_ISLNK(seen.st_mode)) {
      if (!rest.empty() || use.kind == FolderKind::user_named ||
          use.link == FolderLink::followed_in_own_folders ||
          last == LastLink::followed_in_own_folders) {
        if (!only_mine(way)) {
          return refusal(at, at.string() +
                                 " is a symbolic link in a folder another account may change, "
                                 "which is not followed");
        }
      } else {
        // A folder of the programs' own that the user does not keep elsewhere is never a link.
        return refusal(at, path.string() + " is a symbolic link, which is not followed");
      }
      if (++hops > kMaxLinkHops) return refusal(at, at.string() + " is a chain of too many links");
      char target[4096];
      const ssize_t n = ::readlinkat(fd_of(here.fd), part.c_str(), target, sizeof target);
      if (n < 0) return system_failure(at, errno);
      if (static_cast<std::size_t>(n) >= sizeof target) {
        return refusal(at, at.string() + ": its link is too long to follow");
      }
      const std::filesystem::path to(std::string(target, static_cast<std::size_t>(n)));
      std::deque<std::string> next = components_of(to);
      next.insert(next.end(), rest.begin(), rest.end());
      rest = std::move(next);
      if (to.is_absolute()) way.resize(1);
      continue;
    }
    if (!S_ISDIR(seen.st_mode)) {
      auto refused = refusal(at, (rest.empty() ? path : at).string() + " is not a folder");
      refused.error().above_is_no_folder = !rest.empty();
      refused.error().no_folder = true;
      return refused;
    }
    auto step = opened_step(fd_of(here.fd), part, at);
    if (!step) return system_failure(at, step.error());
    // Swapped between the look and the open: what was looked at is not what was opened.
    if (step->status.identity != status_of(seen).identity) {
      return refusal(at, at.string() + " changed while it was opened");
    }
    if (made == part) {
      made.reset();
      // The umask took bits away from mkdir's mode: a folder this walk made gets its own.
      const bool asked_for = rest.empty();
      const bool own_kind =
          use.kind == FolderKind::programs_private || use.kind == FolderKind::programs_shared;
      if (step->status.owner == this_account() && (!asked_for || own_kind)) {
        if (::fchmod(fd_of(step->fd), asked_for ? made_mode(use.kind) : 0755) != 0 ||
            ::fstat(fd_of(step->fd), &seen) != 0) {
          return system_failure(at, errno);
        }
        step->status = status_of(seen);
      }
    }
    way.push_back(std::move(*step));
  }
  Step& reached = way.back();
  if (auto checked = check_folder(reached.status, path, use); !checked) {
    return refusal(path, std::move(checked).error());
  }
  const Step* loose = first_loose(way);
  std::optional<LooseFolder> loose_folder;
  if (loose != nullptr) loose_folder = LooseFolder{loose->at, loose->status.owner};
  const FileStatus status = reached.status;
  std::filesystem::path resolved = reached.at;
  return WalkedFolder{NativeAccess::folder(std::move(reached.fd), status, path, use),
                      loose == nullptr, std::move(loose_folder), std::move(resolved)};
}

}  // namespace korvel::files::detail
