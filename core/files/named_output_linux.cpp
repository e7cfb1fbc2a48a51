#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/files/account_linux.h"
#include "core/files/file_status_linux.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/handle_linux.h"
#include "core/files/named_output.h"
#include "core/files/named_path_forms.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"
#include "core/files/own_folders_linux.h"

namespace korvel::files {

namespace {

using Written = Result<Unit, NamedOutputError>;
using Kind = NamedOutputError::Kind;

constexpr int kMaxLinkHops = 40;

Written refused(Kind kind, std::string_view why) {
  return NamedOutputError{kind, {}, make_error(fmt::format("{}; nothing was written", why))};
}
Written system_failure(int error) {
  return NamedOutputError{Kind::system, system_error_of_number(error),
                          make_error(os_error_text(error))};
}
Written failure(const Error& error) {
  return NamedOutputError{Kind::system, {}, error};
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
    if (::fstat(fd_of(NativeAccess::handle(made->file)), &info) != 0) {
      return failed(system_failure(errno));
    }
    mode = info.st_mode & rule.at_most;
  }
  if (::fchmod(fd_of(NativeAccess::handle(made->file)), mode & 0777) != 0) {
    return failed(system_failure(errno));
  }
  if (auto written = made->file.write(bytes); !written) return failed(failure(written.error()));
  if (auto synced = made->file.sync(); !synced) return failed(failure(synced.error()));
  if (auto closed = made->file.close(); !closed) return failed(failure(closed.error()));
  const int at = fd_of(NativeAccess::handle(folder));
  if (::renameat(at, made->name.text().c_str(), at, name.text().c_str()) != 0) {
    return failed(system_failure(errno));
  }
  // Only a synced folder keeps the new name after a power loss: until then it is not saved.
  if (auto synced = folder.sync(); !synced) {
    return failure(with_context(
        "the new file is in place but its folder could not be synced, so a power loss may undo it",
        synced.error()));
  }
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
  const bool there = ::fstatat(fd_of(NativeAccess::handle(folder)), name.text().c_str(), &found,
                               AT_SYMLINK_NOFOLLOW) == 0;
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
                        uid_of(status.owner)));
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

// What is at the name, its link not followed; none when nothing is.
Result<std::optional<struct stat>, int> entry_at(const Folder& folder, const Name& name) {
  struct stat seen;
  if (::fstatat(fd_of(NativeAccess::handle(folder)), name.text().c_str(), &seen,
                AT_SYMLINK_NOFOLLOW) == 0) {
    return std::optional<struct stat>(seen);
  }
  if (errno == ENOENT) return std::optional<struct stat>();
  return errno;
}

// Where the link at the name leads, as a path (relative to the folder when it is relative).
Result<std::filesystem::path, NamedOutputError> link_target(const Folder& folder,
                                                            const std::filesystem::path& parent,
                                                            const Name& name) {
  char target[4096];
  const ssize_t n =
      ::readlinkat(fd_of(NativeAccess::handle(folder)), name.text().c_str(), target, sizeof target);
  if (n < 0) return system_failure(errno).error();
  if (static_cast<std::size_t>(n) >= sizeof target) {
    return NamedOutputError{
        Kind::refused, {}, make_error("its link is too long to follow; nothing was written")};
  }
  const std::filesystem::path to(std::string(target, static_cast<std::size_t>(n)));
  return to.is_absolute() ? to : parent / to;
}

// The folder that holds the name, reached as open_named_file reaches it: a link in the folder part
// is followed only from the user's own folders.
Result<detail::WalkedFolder, NamedOutputError> holding_folder(const std::filesystem::path& parent,
                                                              const FolderUse& use) {
  auto walked = detail::walk_to_folder(parent, use, detail::LastLink::followed_in_own_folders);
  if (walked) return std::move(*walked);
  detail::WalkError& why = walked.error();
  if (why.system_error != 0) return system_failure(why.system_error).error();
  return NamedOutputError{
      Kind::refused, {}, make_error(why.error.full_text() + "; nothing was written")};
}

Written write_at(const std::filesystem::path& path, std::string_view bytes, const FileUse& use,
                 int hops) {
  auto place = detail::named_place(path);
  if (!place) return refused(Kind::refused, "it names no file");
  auto walked = holding_folder(place->folder, uses::kUserNamedFolder);
  if (!walked) return std::move(walked).error();
  const Folder& folder = walked->folder;
  const Name& name = place->name;
  if (!walked->only_mine) return write_into_shared_folder(folder, name, bytes, use);

  auto found = entry_at(folder, name);
  if (!found) return system_failure(found.error());
  if (*found && S_ISLNK((*found)->st_mode)) {
    if (use.links != FileLinks::followed_in_own_folders) {
      return refused(Kind::refused, "it is a symbolic link, which is not followed");
    }
    if (hops >= kMaxLinkHops) return refused(Kind::refused, "it is a chain of too many links");
    auto to = link_target(folder, place->folder, name);
    if (!to) return std::move(to).error();
    return write_at(*to, bytes, use, hops + 1);
  }
  return write_into_own_folder(folder, name, bytes, use, *found);
}

// A file of the user's own settings: every folder on the way only the user's to change, else
// refused; a link (at the name or on the way) followed there, each hop judged again.
Written replace_kept_at(const std::filesystem::path& path, std::string_view bytes,
                        const FolderUse& folder_use, const FileUse& use, int hops) {
  auto place = detail::named_place(path);
  if (!place) return refused(Kind::refused, "it names no file");
  auto walked = holding_folder(place->folder, folder_use);
  if (!walked) return std::move(walked).error();
  const Folder& folder = walked->folder;
  const Name& name = place->name;
  if (!walked->only_mine) {
    return refused(Kind::another_account,
                   fmt::format("{} is in a folder another account may change, so what is kept "
                               "there is not the user's own",
                               place->folder.string()));
  }
  auto found = entry_at(folder, name);
  if (!found) return system_failure(found.error());
  if (*found && S_ISLNK((*found)->st_mode)) {
    if (hops >= kMaxLinkHops) return refused(Kind::refused, "it is a chain of too many links");
    auto to = link_target(folder, place->folder, name);
    if (!to) return std::move(to).error();
    return replace_kept_at(*to, bytes, folder_use, use, hops + 1);
  }
  if (!*found) {
    return write_beside(folder, name, bytes, made_fresh(use, use.access),
                        ModeRule{.kept = std::nullopt, .at_most = detail::mode_of(use.access)});
  }
  return write_into_own_folder(folder, name, bytes, use, *found);
}

}  // namespace

Result<Unit, NamedOutputError> write_named_output(const std::filesystem::path& path,
                                                  std::string_view bytes, const FileUse& use) {
  if (use.opening != FileOpening::replace_whole) {
    return refused(Kind::refused, fmt::format("{} is not written whole", use.purpose));
  }
  if (auto refusal = named_path_form_refusal(path.string(), this_systems_path_forms())) {
    return refused(Kind::refused, std::move(*refusal));
  }
  if (bytes.size() > use.bound) {
    return refused(Kind::refused, fmt::format("{} bytes are more than the {} of {}", bytes.size(),
                                              use.bound, use.purpose));
  }
  return write_at(path, bytes, use, 0);
}

Result<Unit, NamedOutputError> replace_kept_file(const std::filesystem::path& path,
                                                 std::string_view bytes,
                                                 const FolderUse& folder_use, const FileUse& use) {
  if (use.opening != FileOpening::replace_whole) {
    return refused(Kind::refused, fmt::format("{} is not written whole", use.purpose));
  }
  if (bytes.size() > use.bound) {
    return refused(Kind::refused, fmt::format("{} bytes are more than the {} of {}", bytes.size(),
                                              use.bound, use.purpose));
  }
  return replace_kept_at(path, bytes, folder_use, use, 0);
}

}  // namespace korvel::files
