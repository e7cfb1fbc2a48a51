// A bounded read's rules, written once on the body's open: what is read (a regular file, the
// account's own where asked), how far (one byte past the bound), and the words of each refusal.

#include "core/files/bounded_read.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "core/files/account.h"
#include "core/files/folder_writers.h"
#include "core/files/native_access.h"
#include "core/files/open_file.h"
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
ReadResult access_error(const SystemError& error) {
  return refused(FileReadError::Kind::access, make_error(os_error_text(error)));
}
ReadResult content_error(Error error) {
  return refused(FileReadError::Kind::content, std::move(error));
}

ReadResult too_large(std::size_t bound) {
  return content_error(make_error("larger than " + std::to_string(bound) +
                                  " bytes, far more than any settings file holds"));
}

// The file at `path` (`shown` in the words), whose folder was reached and checked already: opened
// without following a link when `follow` says so.
ReadResult read_reached(const std::filesystem::path& path, const std::filesystem::path& shown,
                        std::size_t bound, ReadBytes bytes, ReadFrom from, bool follow,
                        ReadNote* note) {
  auto handle = detail::open_to_read_bounded(path, follow);
  if (!handle) {
    if (handle.error() == SystemCondition::link_loop && !follow) {
      return refused(FileReadError::Kind::access,
                     make_error(path_utf8(shown) + " became a symbolic link while it was read"));
    }
    return access_error(handle.error());
  }
  if (!*handle) return std::optional<std::string>();
  auto opened = OpenFile::adopt(std::move(**handle), shown);
  if (!opened) return refused(FileReadError::Kind::access, std::move(opened).error());
  const FileStatus& status = opened->status();
  if (status.kind != FileKind::regular) {
    return content_error(make_error(std::string("not a regular file: the path leads to ") +
                                    std::string(file_kind_words(status.kind))));
  }
  if (from == ReadFrom::own_account) {
    if (auto checked = check_private(status, shown); !checked) {
      if (!owner_passes(status.owner, OwnerRule::this_account_or_root)) {
        return refused(FileReadError::Kind::another_account, std::move(checked.error()));
      }
      return content_error(std::move(checked.error()));
    }
    if (status.others_may_read) {
      // Nobody else could have written it, but anyone may have read it: its secrets are kept
      // from whoever comes next, and the caller tells that it was open.
      if (const SystemError error = detail::make_owner_only(NativeAccess::handle(*opened))) {
        if (note != nullptr) {
          note->left_readable = fmt::format(
              "{} is readable by other accounts, and its access could not be made "
              "this account's alone ({}); remove that access with `{}`",
              path_utf8(shown), os_error_text(error),
              others_write_removal(path_utf8(shown), status.kind));
        }
      } else if (note != nullptr) {
        note->made_private = true;
      }
    }
  }
  if (status.size > bound) return too_large(bound);

  // The file may grow after its status was read: the read itself stops one byte past the bound.
  std::string text;
  try {
    text.reserve(static_cast<std::size_t>(status.size));
  } catch (const std::bad_alloc&) {
    return access_error(std::make_error_code(std::errc::not_enough_memory));
  }
  char buffer[16384];
  for (;;) {
    const std::size_t room = bound + 1 - text.size();
    auto count = detail::read_on(NativeAccess::handle(*opened),
                                 std::span<char>(buffer, std::min(room, sizeof buffer)));
    if (!count) return access_error(count.error());
    if (*count == 0) break;
    text.append(buffer, *count);
    if (text.size() > bound) return too_large(bound);
  }
  if (bytes == ReadBytes::utf8 && !is_valid_utf8(text)) {
    return content_error(make_error("stream did not contain valid UTF-8"));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace

ReadResult read_bounded_file(const std::filesystem::path& path, std::size_t bound, ReadBytes bytes,
                             ReadFrom from, ReadNote* note) {
  if (from == ReadFrom::anyone) return read_reached(path, path, bound, bytes, from, true, note);
  // Reached as a store's save reaches it, a link on the way followed only from the user's own
  // folders: a folder another account may write to says nothing about the file's content.
  auto place = reach_store_file(path, StoreTrust::owner_only, StoreFolderMissing::none_there);
  if (!place) return refused(FileReadError::Kind::access, std::move(place).error());
  if (!*place) return std::optional<std::string>();
  return read_store_place(**place, bound, bytes, from, note);
}

ReadResult read_store_place(const StorePlace& place, std::size_t bound, ReadBytes bytes,
                            ReadFrom from, ReadNote* note) {
  // By the path every link of which was resolved and judged: for an owner-only store nobody else
  // may change a folder of it, and a link put at the name since is not followed (a kept link is
  // read through, to say what it leads to).
  return read_reached(place.path, place.named, bound, bytes, from, place.link_kept, note);
}

}  // namespace korvel::files
