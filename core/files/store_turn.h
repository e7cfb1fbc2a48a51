#pragma once

// A store changed in turn: the one way to write a store whose entry says its writers take turns
// (StoreWriters::in_turn, store_list.h). The turn holds the folder's settings.lock
// (settings_lock.h) and reads the file again inside it, so that a change made from what another
// writer had just replaced never drops that writer's change. The source check refuses a write of
// such a store anywhere but here.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/file_use.h"
#include "core/files/settings_lock.h"
#include "core/files/store.h"
#include "core/result/result.h"

namespace korvel::files {

class StoreTurn {
 public:
  // Locks the file's folder (made when missing, as the settings lock makes it), waiting as
  // lock_settings_folder waits, then reads the file. Errors: the lock's ("locking {lock file}:
  // another program kept it for {n} s"), the read's ("reading {path}: {cause}").
  static Result<StoreTurn> take(const StoreEntry& entry, const std::filesystem::path& path,
                                LockPause pause);

  // The file's text as read inside the turn, and after each write the text written; none when
  // there was no file.
  const std::optional<std::string>& text() const { return text_; }
  const std::filesystem::path& path() const { return path_; }

  // Replaced whole (write_store_text); the error is its words.
  Status<> write(std::string_view text);
  // The same, except that a store kept as a symbolic link (by a deployment or a dotfiles manager)
  // is written where the link leads, as a file the user keeps (named_output.h's
  // replace_kept_file): refused past the entry's bound, and where another account may change a
  // folder on the way.
  Status<> write_through_link(std::string_view text, const FolderUse& folder_use,
                              const FileUse& use);

 private:
  StoreTurn(const StoreEntry& entry, std::filesystem::path path, SettingsLock lock,
            std::optional<std::string> text)
      : entry_(&entry), path_(std::move(path)), lock_(std::move(lock)), text_(std::move(text)) {}

  const StoreEntry* entry_;
  std::filesystem::path path_;
  SettingsLock lock_;
  std::optional<std::string> text_;
};

// The change of the file's text (none: no file there) into the text to write (none: nothing to
// write), or why it was refused.
using StoreChange =
    std::function<Result<std::optional<std::string>>(const std::optional<std::string>& text)>;

// The whole read-modify-write in one call: the turn taken, the file read again, changed and
// written whole. Answers whether it wrote; the errors are StoreTurn's and the change's own.
Result<bool> change_store_text(const StoreEntry& entry, const std::filesystem::path& path,
                               LockPause pause, const StoreChange& change);

}  // namespace korvel::files
