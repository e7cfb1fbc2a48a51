#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/files/file_status_linux.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/named_output.h"
#include "core/files/own_folders_linux.h"

namespace korvel::files {

namespace {

using Written = Result<Unit, NamedOutputError>;
using Kind = NamedOutputError::Kind;

constexpr int kMaxLinkHops = 40;

Written refused(Kind kind, std::string_view why) {
  return NamedOutputError{kind, 0, make_error(fmt::format("{}; nothing was written", why))};
}
Written system_failure(int error) {
  return NamedOutputError{Kind::system, error, make_error(os_error_text(error))};
}
Written failure(const Error& error) {
  return NamedOutputError{Kind::system, 0, error};
}
Written refused_kind(FileKind kind) {
  if (kind == FileKind::folder) return refused(Kind::folder, "it is a folder");
  return refused(Kind::not_regular,
                 fmt::format("it is {}, not a regular file", file_kind_words(kind)));
}

constexpr std::string_view kPartSuffix = ".part";

// The mode the new file gets before a byte goes in: an existing file's, or the one it was made
// with less the bits the use does not allow.
struct ModeRule {
  std::optional<mode_t> kept;
  mode_t at_most = 0777;
};

// The bytes go to a new file of this run beside the name (those an ended run left there removed
// first), which is synced and moved onto the name: a reader, or a run killed midway, finds the
// old file or the new one whole. Nothing at the name is opened or followed.
Written write_beside(const Folder& folder, const Name& name, std::string_view bytes,
                     const FileUse& use, const ModeRule& rule) {
  const std::string prefix = "." + name.text() + ".";
  folder.remove_temporaries_of_ended_runs(prefix, kPartSuffix);
  auto made = folder.create_run_temporary(prefix, kPartSuffix, use);
  if (!made) return failure(made.error());
  const auto failed = [&](Written why) {
    (void)folder.remove(made->name);
    return why;
  };
  mode_t mode = 0;
  if (rule.kept) {
    mode = *rule.kept;
  } else {
    struct stat info;
    if (::fstat(made->file.handle(), &info) != 0) return failed(system_failure(errno));
    mode = info.st_mode & rule.at_most;
  }
  if (::fchmod(made->file.handle(), mode & 0777) != 0) return failed(system_failure(errno));
  if (auto written = made->file.write(bytes); !written) return failed(failure(written.error()));
  if (auto synced = made->file.sync(); !synced) return failed(failure(synced.error()));
  if (auto closed = made->file.close(); !closed) return failed(failure(closed.error()));
  if (::renameat(folder.handle(), made->name.text().c_str(), folder.handle(),
                 name.text().c_str()) != 0) {
    return failed(system_failure(errno));
  }
  (void)folder.sync();
  return Unit{};
}

FileUse made_fresh(const FileUse& use, FileAccess access) {
  FileUse fresh = use;
  fresh.opening = FileOpening::create_new;
  fresh.access = access;
  return fresh;
}

// In a folder another account may write: a link or a FIFO at the name is replaced, never
// followed or opened; another account's file there is refused.
Written write_into_shared_folder(const Folder& folder, const Name& name, std::string_view bytes,
                                 const FileUse& use) {
  struct stat found;
  const bool there =
      ::fstatat(folder.handle(), name.text().c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
  if (!there && errno != ENOENT) return system_failure(errno);
  ModeRule mode;
  if (there) {
    const FileStatus status = detail::status_of(found);
    if (status.kind == FileKind::folder) return refused_kind(FileKind::folder);
    if (status.kind == FileKind::regular) {
      if (!owner_passes(status.owner, use.owner)) {
        return refused(
            Kind::another_account,
            fmt::format("it belongs to another user (uid {}), in a folder others may write",
                        status.owner.value));
      }
      mode.kept = found.st_mode & 0777;
    }
  }
  return write_beside(folder, name, bytes, made_fresh(use, use.access), mode);
}

// In a folder of the user's own, at a name that is no link: the user's own file is replaced
// keeping its mode; a missing one is made as the user's files are (0644 less the umask).
Written write_into_own_folder(const Folder& folder, const Name& name, std::string_view bytes,
                              const FileUse& use, const std::optional<struct stat>& found) {
  if (!found) {
    // Made as open as the umask lets a new file be, then narrowed to what the use allows.
    return write_beside(folder, name, bytes, made_fresh(use, FileAccess::as_the_users_files),
                        ModeRule{.kept = std::nullopt, .at_most = detail::mode_of(use.access)});
  }
  const FileStatus status = detail::status_of(*found);
  if (status.kind != FileKind::regular) return refused_kind(status.kind);
  if (auto refusal = owner_refusal(status.owner, use.owner)) {
    return refused(Kind::another_account, "it " + *refusal);
  }
  return write_beside(folder, name, bytes, made_fresh(use, FileAccess::owner_only),
                      ModeRule{.kept = found->st_mode & 0777});
}

Written write_at(const std::filesystem::path& path, std::string_view bytes, const FileUse& use,
                 int hops) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  auto name = Name::of(path.filename().string());
  if (!name) return refused(Kind::refused, "it names no file");
  struct stat holder;
  if (::stat(parent.c_str(), &holder) != 0) return system_failure(errno);
  auto folder = Folder::open(parent, uses::kUserNamedFolder);
  if (!folder) return failure(folder.error());
  if (!detail::only_mine_to_change(parent, folder->status())) {
    return write_into_shared_folder(*folder, *name, bytes, use);
  }

  std::optional<struct stat> found;
  struct stat seen;
  if (::fstatat(folder->handle(), name->text().c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
    found = seen;
  } else if (errno != ENOENT) {
    return system_failure(errno);
  }
  if (found && S_ISLNK(found->st_mode)) {
    if (use.links != FileLinks::followed_in_own_folders) {
      return refused(Kind::refused, "it is a symbolic link, which is not followed");
    }
    if (hops >= kMaxLinkHops) return refused(Kind::refused, "it is a chain of too many links");
    char target[4096];
    const ssize_t n = ::readlinkat(folder->handle(), name->text().c_str(), target, sizeof target);
    if (n < 0) return system_failure(errno);
    if (static_cast<std::size_t>(n) >= sizeof target) {
      return refused(Kind::refused, "its link is too long to follow");
    }
    const std::filesystem::path to(std::string(target, static_cast<std::size_t>(n)));
    return write_at(to.is_absolute() ? to : parent / to, bytes, use, hops + 1);
  }
  return write_into_own_folder(*folder, *name, bytes, use, found);
}

}  // namespace

Result<Unit, NamedOutputError> write_named_output(const std::filesystem::path& path,
                                                  std::string_view bytes, const FileUse& use) {
  if (use.opening != FileOpening::replace_whole) {
    return refused(Kind::refused, fmt::format("{} is not written whole", use.purpose));
  }
  if (bytes.size() > use.bound) {
    return refused(Kind::refused, fmt::format("{} bytes are more than the {} of {}", bytes.size(),
                                              use.bound, use.purpose));
  }
  return write_at(path, bytes, use, 0);
}

}  // namespace korvel::files
