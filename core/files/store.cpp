#include "core/files/store.h"

#include <system_error>

#include "core/files/os_error.h"
#include "core/files/owner_only_file.h"
#include "core/files/private_path.h"
#include "core/text/utf8.h"

namespace korvel::files {

namespace {

using ReadResult = Result<std::optional<std::string>, StoreReadError>;

}  // namespace

ReadResult read_store_text(const StoreEntry& entry, const std::filesystem::path& path) {
  // A write killed between its temporary file and the rename left one behind (holding a token,
  // perhaps): it goes at the next read rather than waiting for the next save.
  remove_temporaries(path, TemporariesOf::ended_runs);
  return read_bounded_file(
      path, entry.read_bound,
      entry.format == StoreFormat::bytes ? ReadBytes::as_they_are : ReadBytes::utf8,
      entry.trust == StoreTrust::owner_only ? ReadFrom::own_account : ReadFrom::anyone);
}

std::optional<Error> past_read_bound(const StoreEntry& entry, std::string_view text) {
  if (text.size() <= entry.read_bound) return std::nullopt;
  return Error{"the new " + std::string(entry.file) + " would be " + std::to_string(text.size()) +
               " bytes, more than the " + std::to_string(entry.read_bound) +
               " its reader takes; nothing was written"};
}

Result<Unit, StoreWriteError> write_store_text(const StoreEntry& entry,
                                               const std::filesystem::path& path,
                                               std::string_view text, StoreFound found) {
  using Kind = StoreWriteError::Kind;
  using Written = Result<Unit, StoreWriteError>;
  const auto failed = [](Kind kind, Error error) {
    return Written(StoreWriteError{kind, std::move(error)});
  };
  if (auto refusal = past_read_bound(entry, text)) return failed(Kind::past_bound, *refusal);
  if (found == StoreFound::unreadable) {
    // Kept for the user to look at; when it cannot be moved, nothing is written over it.
    if (auto aside = keep_aside(path); !aside) return failed(Kind::moving_aside, aside.error());
  }
  if (path.has_parent_path()) {
    if (auto made = make_store_folders(path.parent_path(), entry.folder_mode); !made) {
      return failed(Kind::folder,
                    with_context("creating " + path.parent_path().string(), made.error()));
    }
  }
  auto written = replace_owner_only_file(path, text, TempOnFailure::remove);
  if (!written) return failed(Kind::file, written.error().to_error());
  if (entry.file_mode !=
      (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)) {
    std::error_code error;
    std::filesystem::permissions(path, entry.file_mode, error);
    if (error) return failed(Kind::file, Error{"replacing " + path.string(), os_error_text(error)});
  }
  return Unit{};
}

}  // namespace korvel::files
