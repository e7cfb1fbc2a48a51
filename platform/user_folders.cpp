// The rules of the user's folders both systems' bodies share: the words a folder is named by, the
// refusal of one that no place names, and a folder answered only once it has been checked by the
// file door's owner and writer rules. The bodies say where each folder is, and what of its access
// the file door's status does not hold (user_folder_check.h).

#include <fmt/format.h>

#include "core/files/account.h"
#include "core/files/folder_writers.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "platform/detail/user_folder_check.h"
#include "platform/path_status.h"
#include "platform/user_folders.h"

namespace korvel::platform {

// Each answer begins with "the ", which no_user_folder_known cuts off by its length; keep that
// start when adding a folder.
std::string_view user_folder_words(UserFolder which) {
  switch (which) {
    case UserFolder::home:
      return "the home folder";
    case UserFolder::config:
      return "the configuration folder";
    case UserFolder::data:
      return "the data folder";
    case UserFolder::local_data:
      return "the local data folder";
    case UserFolder::state:
      return "the state folder";
    case UserFolder::cache:
      return "the cache folder";
    case UserFolder::bin:
      return "the folder of the user's programs";
    case UserFolder::runtime:
      return "the runtime folder";
  }
  // Reached only by a value that is none of the enumerators.
  return "the home folder";
}

namespace detail {

// For the cache folder on Linux this gives "no cache folder is known (neither XDG_CACHE_HOME nor
// HOME names one)", for the runtime folder "no runtime folder is known (XDG_RUNTIME_DIR names
// none)".
Error no_user_folder_known(UserFolder which) {
  // "the configuration folder" names itself "no configuration folder is known".
  const std::string_view words = user_folder_words(which).substr(4);
  const std::string named_by = user_folder_named_by(which);
  // One name "names none"; "neither A nor B" "names one".
  const std::string_view names = named_by.starts_with("neither ") ? "one" : "none";
  return Error{fmt::format("no {} is known ({} names {})", words, named_by, names)};
}

// Checks in turn that the place can be looked at, its kind, its owner and who else has access; the
// first that fails words the refusal. Success means that it passed or that nothing is there yet.
Status<> check_user_place(const std::filesystem::path& path, std::string_view words,
                          UserPlaceKind kind) {
  const bool runtime = kind == UserPlaceKind::runtime_folder;
  const bool folder = kind != UserPlaceKind::file;
  // A link is followed, so the kind, owner and access judged are those of what it leads to.
  const auto status = path_status(path, LinkAtEnd::followed);
  if (!status) {
    // Only a missing place passes; any other failure, such as a denied lookup, leaves the place
    // unjudged and is refused.
    if (status.error() == files::SystemCondition::not_found) return Unit{};
    return user_place_refused(path, words, files::os_error_text(status.error()));
  }
  if (status->kind != (folder ? files::FileKind::folder : files::FileKind::regular)) {
    return user_place_refused(path, words,
                              fmt::format("it is not a {}", folder ? "folder" : "regular file"));
  }
  // Root may own an ordinary folder or file, but the runtime folder must be this account's own.
  const auto rule =
      runtime ? files::OwnerRule::this_account : files::OwnerRule::this_account_or_root;
  if (!files::owner_passes(status->owner, rule)) {
    return user_place_refused(
        path, words,
        fmt::format("it belongs to another account ({})", files::account_words(status->owner)));
  }
  const bool others_write = files::others_may_write_folder(*status);
  // The status already settles an ordinary place nobody else may write. The runtime folder goes
  // on, because being entered by others is enough to refuse it.
  if (!others_write && !runtime) return Unit{};
  const auto access = user_place_access(path);
  if (!access) return user_place_refused(path, words, files::os_error_text(access.error()));
  // An ordinary place gets here only when others may write it; for the runtime folder either
  // condition refuses.
  if (others_write || access->others_may_enter) {
    // The cause explains a write grant, so there is none when others may merely enter. Without one
    // the text ends at the access shown, as in "another account may write it (mode 0777)".
    const auto cause = others_write ? files::others_write_cause(*status) : std::nullopt;
    return user_place_refused(
        path, words,
        fmt::format("another account may {} it ({}{})", runtime ? "enter" : "write", access->shown,
                    cause ? "; " + *cause : std::string()));
  }
  // Only a runtime folder that no other account may enter or write gets this far.
  return Unit{};
}

Status<> user_place_refused(const std::filesystem::path& path, std::string_view words,
                            std::string_view why) {
  return Error{fmt::format("{} {} was not used: {}", words, files::path_utf8(path), why)};
}

}  // namespace detail

// A folder that cannot be named fails before any check. The path answered is the one named, with
// links in it left unresolved.
Result<std::filesystem::path> user_folder(UserFolder which) {
  KORVEL_ASSIGN_OR_RETURN(auto named, user_folder_as_named(which));
  const auto kind = which == UserFolder::runtime ? detail::UserPlaceKind::runtime_folder
                                                 : detail::UserPlaceKind::folder;
  KORVEL_TRY(detail::check_user_place(named, user_folder_words(which), kind));
  return named;
}

Result<std::filesystem::path> runtime_folder() {
  return user_folder(UserFolder::runtime);
}

// Skips check_user_place, so the caller has to check the folder before using it.
Result<std::filesystem::path> runtime_folder_as_named() {
  return user_folder_as_named(UserFolder::runtime);
}

Status<> check_user_folder(const std::filesystem::path& path, std::string_view words) {
  return detail::check_user_place(path, words, detail::UserPlaceKind::folder);
}

// Differs from check_user_folder only in wanting a regular file: this account or root must own it,
// and no other account may write it.
Status<> check_user_file(const std::filesystem::path& path, std::string_view words) {
  return detail::check_user_place(path, words, detail::UserPlaceKind::file);
}

// Drops the error's words, so an unknown home and a refused one look the same; call user_folder
// where the reason matters.
std::optional<std::string> home_folder() {
  auto home = user_folder(UserFolder::home);
  if (!home) return std::nullopt;
  return files::path_utf8(*home);
}

// An error is a refusal, while a success holding none means that no such folder is named.
Result<std::optional<std::filesystem::path>> downloads_folder() {
  return user_dirs_folder("DOWNLOAD");
}

}  // namespace korvel::platform
