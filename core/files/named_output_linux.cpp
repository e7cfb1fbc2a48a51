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
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

constexpr int kMaxLinkHops = 40;

Error nothing_written(std::string_view why) {
  return make_error(fmt::format("{}; nothing was written", why));
}

Status<> write_whole(OpenFile& file, std::string_view bytes) {
  KORVEL_TRY(file.truncate(0));
  KORVEL_TRY(file.write(bytes));
  return file.close();
}

// Made beside the name and moved onto it: nothing at the name is opened or followed.
Status<> write_beside(const Folder& folder, const Name& name, std::string_view bytes,
                      const FileUse& use) {
  KORVEL_ASSIGN_OR_RETURN(const auto found, folder.status_of(name));
  if (found) {
    if (found->kind == FileKind::folder) return nothing_written("it is a folder");
    if (found->kind == FileKind::regular && !owner_passes(found->owner, use.owner)) {
      return nothing_written(fmt::format(
          "it belongs to another user (uid {}), in a folder others may write", found->owner.value));
    }
  }
  FileUse fresh = use;
  fresh.opening = FileOpening::create_new;
  KORVEL_ASSIGN_OR_RETURN(auto made, folder.create_unique("." + name.text() + ".", ".part", fresh));
  const auto failed = [&](const Error& error) {
    (void)folder.remove(made.name);
    return error;
  };
  if (auto written = made.file.write(bytes); !written) return failed(written.error());
  if (auto synced = made.file.sync(); !synced) return failed(synced.error());
  if (auto closed = made.file.close(); !closed) return failed(closed.error());
  if (::renameat(folder.handle(), made.name.text().c_str(), folder.handle(), name.text().c_str()) !=
      0) {
    const int error = errno;
    return failed(nothing_written("it could not be replaced: " + os_error_text(error)));
  }
  (void)folder.sync();
  return Unit{};
}

Status<> write_at(const std::filesystem::path& path, std::string_view bytes, const FileUse& use,
                  int hops) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  auto name = Name::of(path.filename().string());
  if (!name) return nothing_written("it names no file");
  KORVEL_ASSIGN_OR_RETURN(const Folder folder, Folder::open(parent, uses::kUserNamedFolder));
  if (!detail::only_mine_to_change(parent, folder.status()))
    return write_beside(folder, *name, bytes, use);

  KORVEL_ASSIGN_OR_RETURN(const auto found, folder.status_of(*name));
  if (found && found->kind == FileKind::link) {
    if (use.links != FileLinks::followed_in_own_folders) {
      return nothing_written("it is a symbolic link, which is not followed");
    }
    if (hops >= kMaxLinkHops) return nothing_written("it is a chain of too many links");
    char target[4096];
    const ssize_t n = ::readlinkat(folder.handle(), name->text().c_str(), target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) {
      return nothing_written("its link could not be read");
    }
    const std::filesystem::path to(std::string(target, static_cast<std::size_t>(n)));
    return write_at(to.is_absolute() ? to : parent / to, bytes, use, hops + 1);
  }
  if (found && found->kind != FileKind::regular) {
    return nothing_written(
        fmt::format("it is {}, not a regular file", file_kind_words(found->kind)));
  }
  // Made when missing (the umask applies: a user output is as open as the user's files are), or
  // the user's own file rewritten in place.
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd(::openat(folder.handle(), name->text().c_str(), flags | O_CREAT,
                       detail::mode_of(use.access)));
  if (!fd.valid()) {
    if (errno == ELOOP) return nothing_written("it is a symbolic link, which is not followed");
    if (errno == ENXIO) return nothing_written("it is a FIFO, not a regular file");
    return nothing_written(os_error_text(errno));
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return make_error(os_error_text(errno));
  const FileStatus status = detail::status_of(info);
  if (status.kind != FileKind::regular) {
    return nothing_written(
        fmt::format("it is {}, not a regular file", file_kind_words(status.kind)));
  }
  if (auto refusal = owner_refusal(status.owner, use.owner)) {
    return nothing_written("it " + *refusal);
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  OpenFile file(std::move(fd), status, path);
  return write_whole(file, bytes);
}

}  // namespace

Status<> write_named_output(const std::filesystem::path& path, std::string_view bytes,
                            const FileUse& use) {
  if (use.opening != FileOpening::replace_whole) {
    return make_error(fmt::format("{} is not written whole", use.purpose));
  }
  if (bytes.size() > use.bound) {
    return nothing_written(
        fmt::format("{} bytes are more than the {} of {}", bytes.size(), use.bound, use.purpose));
  }
  return write_at(path, bytes, use, 0);
}

}  // namespace korvel::files
