#include "core/files/store.h"

#include "core/files/os_error.h"
#include "core/files/owner_only_file.h"
#include "core/files/path_text.h"
#include "core/files/set_aside.h"
#include "core/files/store_place.h"
#include "core/text/utf8.h"

namespace korvel::files {

namespace {

using ReadResult = Result<std::optional<std::string>, StoreReadError>;

}  // namespace

ReadResult read_store_text(const StoreEntry& entry, const std::filesystem::path& path,
                           ReadNote* note) {
  // Reached by the walk a save takes (store_place.h).
  auto place = reach_store_file(path, entry.trust, StoreFolderMissing::none_there);
  if (!place) return ReadResult(StoreReadError{StoreReadError::Kind::access, place.error()});
  if (!*place) return std::optional<std::string>();
  // A write killed between its temporary file and the rename left one behind (holding a token,
  // perhaps): it goes at the next read rather than waiting for the next save.
  remove_temporaries((*place)->path, TemporariesOf::ended_runs);
  return read_store_place(
      **place, entry.read_bound,
      entry.format == StoreFormat::bytes ? ReadBytes::as_they_are : ReadBytes::utf8,
      entry.trust == StoreTrust::owner_only ? ReadFrom::own_account : ReadFrom::anyone, note);
}

Status<> make_store_folders(const std::filesystem::path& folder, FileAccess access) {
  // Readable and searchable by all, writable by the owner alone: the umask's default, without
  // the write bits a lax umask would leave.
  return make_store_folders(folder, access, FileAccess::owner_writes_others_run);
}

Status<> make_store_folders(const std::filesystem::path& folder, FileAccess access,
                            FileAccess ancestors_access) {
  if (folder.empty() || detail::is_store_folder(folder)) return Unit{};
  const std::filesystem::path parent = folder.parent_path();
  if (parent != folder) {
    if (auto made = make_store_folders(parent, ancestors_access, ancestors_access); !made) {
      return made;
    }
  }
  auto made = detail::make_store_folder(folder, access);
  if (!made) return std::move(made).error();
  // Another program may have made it in the meantime.
  if (*made == detail::FolderMade::made || detail::is_store_folder(folder)) return Unit{};
  // A home folder of /dev/null, say: "File exists" alone would not tell what is wrong.
  return make_error(path_utf8(folder) + " is there but is not a folder (check " +
                    std::string(detail::user_folder_settings()) + ")");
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
  // Reached by the walk a read takes (store_place.h), its missing folders made; the file is
  // written where every link on the way led.
  auto place = reach_store_file(path, entry.trust, StoreFolderMissing::made, entry.folder_access);
  if (!place) return failed(Kind::folder, std::move(place).error());
  if (!*place) return failed(Kind::folder, Error{"creating " + path_utf8(path.parent_path())});
  const std::filesystem::path& file = (*place)->path;
  if (found == StoreFound::unreadable) {
    // Kept for the user to look at; when it cannot be moved, nothing is written over it. The
    // cause is told in the system's words.
    if (auto aside = set_aside_unreadable_told((*place)->folder, (*place)->name); !aside) {
      return failed(Kind::moving_aside, Error{std::move(aside).error().system_words});
    }
  }
  auto written = replace_file_with_access(file, text, entry.file_access, TempOnFailure::remove, {},
                                          entry.secret);
  if (!written) return failed(Kind::file, written.error().to_error());
  return Unit{};
}

}  // namespace korvel::files
