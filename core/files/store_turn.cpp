/*
 * Locks the store's folder, reads the text under that lock and writes the replacement while the
 * lock is still held. change_store_text runs the sequence in one call: take, the caller's change,
 * then write. The text held by a turn is replaced only after a write has succeeded, so a failed
 * write leaves it as it was.
 */
#include "core/files/store_turn.h"

#include "core/files/named_output.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

Status<> written_or_error(Result<Unit, StoreWriteError> written) {
  if (!written) return std::move(written.error().error);
  return Unit{};
}

}  // namespace

Result<StoreTurn> StoreTurn::take(const StoreEntry& entry, const std::filesystem::path& path,
                                  LockPause pause) {
  // A bare name such as "a.json" has an empty parent path; "." gives the lock a folder to work in.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  KORVEL_ASSIGN_OR_RETURN(SettingsLock lock, lock_settings_folder(folder, pause));
  auto text = read_store_text(entry, path);
  if (!text) return Error{"reading " + path_utf8(path), text.error().error.message};
  return StoreTurn(entry, path, std::move(lock), std::move(*text));
}

Status<> StoreTurn::write(std::string_view text) {
  KORVEL_TRY(written_or_error(write_store_text(*entry_, path_, text)));
  text_ = std::string(text);
  return Unit{};
}

Status<> StoreTurn::write_through_link(std::string_view text, const FolderUse& folder_use,
                                       const FileUse& use) {
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it and never answer
  // "symlink". A path that can't be examined counts as no link and goes to the plain write.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path_, ec))) return write(text);
  // Asked before anything is replaced, so a refusal leaves the file and text_ unchanged.
  if (auto refusal = past_read_bound(*entry_, text)) return std::move(*refusal);
  // Kept as a link: written where it leads, by the rule of a file the user keeps.
  if (auto written = replace_kept_file(path_, text, folder_use, use); !written) {
    return with_context("writing " + path_utf8(path_), written.error().error);
  }
  text_ = std::string(text);
  return Unit{};
}

Result<bool> change_store_text(const StoreEntry& entry, const std::filesystem::path& path,
                               LockPause pause, const StoreChange& change) {
  KORVEL_ASSIGN_OR_RETURN(StoreTurn turn, StoreTurn::take(entry, path, pause));
  KORVEL_ASSIGN_OR_RETURN(std::optional<std::string> changed, change(turn.text()));
  // An empty optional leaves the file untouched; an empty string is still a text and is written.
  if (!changed) return false;
  KORVEL_TRY(turn.write(*changed));
  return true;
}

}  // namespace korvel::files
