#include "core/files/bounded_read.h"

#include <windows.h>

#include <cstdint>
#include <new>

#include "core/files/account.h"
#include "core/files/handle_windows.h"
#include "core/files/native_access.h"
#include "core/files/open_file.h"
#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/files/private_path.h"
#include "core/files/store_place.h"
#include "core/text/utf8.h"

namespace korvel::files {

namespace {

using ReadResult = Result<std::optional<std::string>, FileReadError>;

ReadResult refused(FileReadError::Kind kind, Error error) {
  return ReadResult(FileReadError{kind, std::move(error)});
}
ReadResult access_error(DWORD code) {
  return refused(
      FileReadError::Kind::access,
      make_error(os_error_text(SystemError(static_cast<int>(code), std::system_category()))));
}
ReadResult content_error(Error error) {
  return refused(FileReadError::Kind::content, std::move(error));
}

const char* file_kind(FileKind kind) {
  switch (kind) {
    case FileKind::folder:
      return "a folder";
    case FileKind::fifo:
      return "a FIFO";
    case FileKind::character_device:
      return "a character device";
    case FileKind::block_device:
      return "a block device";
    case FileKind::socket:
      return "a socket";
    default:
      return "not a regular file";
  }
}

ReadResult too_large(std::size_t bound) {
  return content_error(make_error("larger than " + std::to_string(bound) +
                                  " bytes, far more than any settings file holds"));
}

// The file at `path` (`shown` in the words), whose folder was reached and checked already: a
// link (a reparse point) at its end not followed when `follow` says so. A pipe is opened without
// waiting: an open of a pipe's name that no server offers fails at once on Windows.
ReadResult read_reached(const std::filesystem::path& path, const std::filesystem::path& shown,
                        std::size_t bound, ReadBytes bytes, ReadFrom from, bool follow) {
  const DWORD no_link = follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  // A folder is opened too (backup semantics), to be told apart from a file that cannot be read.
  UniqueFd handle = own_win_handle(::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | no_link, nullptr));
  if (!handle.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>();
    }
    return access_error(code);
  }
  auto opened = OpenFile::adopt(std::move(handle), shown);
  if (!opened) return refused(FileReadError::Kind::access, std::move(opened).error());
  const FileStatus& status = opened->status();
  if (status.kind == FileKind::link && !follow) {
    return refused(FileReadError::Kind::access,
                   make_error(path_utf8(shown) + " became a symbolic link while it was read"));
  }
  if (status.kind != FileKind::regular) {
    return content_error(
        make_error(std::string("not a regular file: the path leads to ") + file_kind(status.kind)));
  }
  if (from == ReadFrom::own_account) {
    if (auto checked = check_private(status, shown); !checked) {
      if (!owner_passes(status.owner, OwnerRule::this_account_or_root)) {
        return refused(FileReadError::Kind::another_account, std::move(checked.error()));
      }
      return content_error(std::move(checked.error()));
    }
  }
  if (status.size > bound) return too_large(bound);

  // The file may grow after its status was read: the read itself stops one byte past the bound.
  std::string text;
  try {
    text.reserve(static_cast<std::size_t>(status.size));
  } catch (const std::bad_alloc&) {
    return access_error(ERROR_NOT_ENOUGH_MEMORY);
  }
  char buffer[16384];
  const HANDLE file = win_handle_of(NativeAccess::handle(*opened));
  for (;;) {
    const std::size_t room = bound + 1 - text.size();
    DWORD count = 0;
    if (!::ReadFile(file, buffer, static_cast<DWORD>(room < sizeof buffer ? room : sizeof buffer),
                    &count, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      return access_error(code);
    }
    if (count == 0) break;
    text.append(buffer, count);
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
