#include "core/files/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_status_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/private_path.h"
#include "core/files/store_place.h"
#include "core/text/utf8.h"

namespace korvel::files {

namespace {

using ReadResult = Result<std::optional<std::string>, FileReadError>;

ReadResult refused(FileReadError::Kind kind, Error error) {
  return ReadResult(FileReadError{kind, std::move(error)});
}
ReadResult access_error(int error_number) {
  return refused(FileReadError::Kind::access, make_error(os_error_text(error_number)));
}
ReadResult content_error(Error error) {
  return refused(FileReadError::Kind::content, std::move(error));
}

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

ReadResult too_large(std::size_t bound) {
  return content_error(make_error("larger than " + std::to_string(bound) +
                                  " bytes, far more than any settings file holds"));
}

// The file at `path` (`shown` in the words), whose folder was reached and checked already: opened
// without following a link when `follow` says so.
ReadResult read_reached(const std::filesystem::path& path, const std::filesystem::path& shown,
                        std::size_t bound, ReadBytes bytes, ReadFrom from, bool follow) {
  const int no_link = follow ? 0 : O_NOFOLLOW;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever.
  UniqueFd fd =
      files::own_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_link));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    if (errno == ELOOP && !follow) {
      return refused(FileReadError::Kind::access,
                     make_error(shown.string() + " became a symbolic link while it was read"));
    }
    return access_error(errno);
  }
  struct stat info;
  if (::fstat(fd_of(fd), &info) != 0) return access_error(errno);
  if (!S_ISREG(info.st_mode)) {
    return content_error(make_error(std::string("not a regular file: the path leads to ") +
                                    file_kind(info.st_mode)));
  }
  if (from == ReadFrom::own_account) {
    if (auto checked = check_private(detail::status_of(info), shown); !checked) {
      const AccountId owner = files::account_of_uid(info.st_uid);
      if (!owner_passes(owner, OwnerRule::this_account_or_root)) {
        return refused(FileReadError::Kind::another_account, std::move(checked.error()));
      }
      return content_error(std::move(checked.error()));
    }
  }
  if (static_cast<std::uintmax_t>(info.st_size) > bound) return too_large(bound);

  // The file may grow after fstat: the read itself stops one byte past the bound.
  std::string text;
  try {
    text.reserve(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    return access_error(ENOMEM);
  }
  char buffer[16384];
  for (;;) {
    const std::size_t room = bound + 1 - text.size();
    const ssize_t count = ::read(fd_of(fd), buffer, room < sizeof buffer ? room : sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return access_error(errno);
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > bound) return too_large(bound);
  }
  if (bytes == ReadBytes::utf8 && !is_valid_utf8(text)) {
    return content_error(make_error("stream did not contain valid UTF-8"));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace

ReadResult read_bounded_file(const std::filesystem::path& path, std::size_t bound, ReadBytes bytes,
                             ReadFrom from) {
  if (from == ReadFrom::anyone) return read_reached(path, path, bound, bytes, from, true);
  // Reached as a store's save reaches it, a link on the way followed only from the user's own
  // folders: a folder another account may write to says nothing about the file's content.
  auto place = reach_store_file(path, StoreTrust::owner_only, StoreFolderMissing::none_there);
  if (!place) return refused(FileReadError::Kind::access, std::move(place).error());
  if (!*place) return std::optional<std::string>();
  return read_store_place(**place, bound, bytes, from);
}

ReadResult read_store_place(const StorePlace& place, std::size_t bound, ReadBytes bytes,
                            ReadFrom from) {
  // By the path every link of which was resolved and judged: for an owner-only store nobody else
  // may change a folder of it, and a link put at the name since is not followed (a kept link is
  // read through, to say what it leads to).
  return read_reached(place.path, place.named, bound, bytes, from, place.link_kept);
}

}  // namespace korvel::files
