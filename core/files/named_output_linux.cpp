#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Made beside the name and moved onto it: nothing at the name is opened or followed.
Written write_beside(const Folder& folder, const Name& name, std::string_view bytes,
                     const FileUse& use) {
  auto found = folder.status_of(name);
  if (!found) return failure(found.error());
  if (*found) {
    if ((*found)->kind == FileKind::folder) return refused_kind(FileKind::folder);
    if ((*found)->kind == FileKind::regular && !owner_passes((*found)->owner, use.owner)) {
      return refused(
          Kind::another_account,
          fmt::format("it belongs to another user (uid {}), in a folder others may write",
                      (*found)->owner.value));
    }
  }
  FileUse fresh = use;
  fresh.opening = FileOpening::create_new;
  auto made = folder.create_unique("." + name.text() + ".", ".part", fresh);
  if (!made) return failure(made.error());
  const auto failed = [&](const Error& error) {
    (void)folder.remove(made->name);
    return failure(error);
  };
  if (auto written = made->file.write(bytes); !written) return failed(written.error());
  if (auto synced = made->file.sync(); !synced) return failed(synced.error());
  if (auto closed = made->file.close(); !closed) return failed(closed.error());
  if (::renameat(folder.handle(), made->name.text().c_str(), folder.handle(),
                 name.text().c_str()) != 0) {
    const int error = errno;
    (void)folder.remove(made->name);
    return system_failure(error);
  }
  (void)folder.sync();
  return Unit{};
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
    return write_beside(*folder, *name, bytes, use);
  }

  auto found = folder->status_of(*name);
  if (!found) return failure(found.error());
  if (*found && (*found)->kind == FileKind::link) {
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
  if (*found && (*found)->kind != FileKind::regular) return refused_kind((*found)->kind);
  // Made when missing (the umask applies: a user output is as open as the user's files are), or
  // the user's own file rewritten in place, keeping its mode and its other names.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd(::openat(folder->handle(), name->text().c_str(), flags, detail::mode_of(use.access)));
  if (!fd.valid()) {
    if (errno == ELOOP)
      return refused(Kind::refused, "it is a symbolic link, which is not followed");
    if (errno == ENXIO) return refused_kind(FileKind::fifo);
    return system_failure(errno);
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return system_failure(errno);
  const FileStatus status = detail::status_of(info);
  if (status.kind != FileKind::regular) return refused_kind(status.kind);
  if (auto refusal = owner_refusal(status.owner, use.owner)) {
    return refused(Kind::another_account, "it " + *refusal);
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  OpenFile file(std::move(fd), status, path);
  if (auto emptied = file.truncate(0); !emptied) return failure(emptied.error());
  if (auto written = file.write(bytes); !written) return failure(written.error());
  if (auto closed = file.close(); !closed) return failure(closed.error());
  return Unit{};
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
