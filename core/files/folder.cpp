// The folder door's rules, written once on the calls each system's body makes: the checks of a
// folder found, the names nobody can guess, the whole replacement of a file and the words of a
// rename.

#include "core/files/folder.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "core/files/file_system_refusal.h"
#include "core/files/file_uses.h"
#include "core/files/folder_rules.h"
#include "core/files/folder_writers.h"
#include "core/files/move_claim.h"
#include "core/files/own_folders.h"
#include "core/files/path_text.h"
#include "core/files/run_temporary.h"
#include "core/result/result_try.h"
#include "core/system_random.h"

namespace korvel::files {

namespace {

// The longest target a link is made with: Linux follows none of 4096 bytes or more (link_hops.h).
constexpr std::size_t kLongestLinkTarget = 4095;

}  // namespace

bool detail::is_programs_own(FolderKind kind) {
  return kind == FolderKind::programs_private || kind == FolderKind::programs_shared;
}

std::string detail::random_hex() {
  std::array<std::uint8_t, 16> bytes{};
  if (!crypto::fill_from_system_random(bytes)) std::abort();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

Error detail::kind_refusal(const std::string& shown, FileKind kind) {
  if (kind == FileKind::link) {
    return path_refusal(PathRefusal::path_then_words, shown,
                        "is a symbolic link, which is not followed");
  }
  return path_refusal(PathRefusal::not_a_regular_file, shown, std::string(file_kind_words(kind)));
}

Error detail::subfolder_refusal(const std::filesystem::path& path, FileKind found) {
  if (found == FileKind::link) return kind_refusal(path_utf8(path), found);
  return path_failure(PathRefusal::path_then_words, path_utf8(path), "is not a folder");
}

Error detail::creating_failure(const std::filesystem::path& path, const SystemError& error) {
  return with_context("creating " + path_utf8(path), make_error(os_error_text(error)));
}

Error detail::opening_refusal(const std::string& shown, const FileUse& use) {
  return path_refusal(PathRefusal::path_then_system_words, shown,
                      fmt::format("{} is not opened this way", use.purpose));
}

Error detail::held_name_refusal(const std::string& shown) {
  return path_refusal(PathRefusal::path_then_words, shown, "is there already, and is not replaced");
}

Error detail::listing_bound_refusal(const std::filesystem::path& path, std::size_t bound) {
  return make_error(fmt::format("{} holds more than {} entries", path_utf8(path), bound));
}

std::optional<Error> detail::file_owner_refusal(const std::string& shown, const AccountId& owner,
                                                OwnerRule rule) {
  auto refusal = owner_refusal(owner, rule);
  if (!refusal) return std::nullopt;
  return path_refusal(PathRefusal::path_then_words, shown,
                      fmt::format("{}; {}", *refusal, owner_fix(shown)));
}

Status<> check_folder(const FileStatus& status, const std::filesystem::path& path,
                      const FolderUse& use) {
  const std::string shown = path_utf8(path);
  if (status.kind != FileKind::folder) {
    return path_failure(PathRefusal::path_then_words, shown, "is not a folder");
  }
  if (auto refusal = owner_refusal(status.owner, use.owner)) {
    return path_failure(PathRefusal::path_then_words, shown,
                        fmt::format("{}; nothing in it is used: {}", *refusal, owner_fix(shown)));
  }
  if (use.kind != FolderKind::user_named && others_may_write_folder(status)) {
    return path_failure(
        PathRefusal::path_then_words, shown,
        fmt::format("is writable by group or others{}, so another user could have changed what "
                    "it holds; nothing in it is used: {}",
                    others_write_note(status), others_write_fix(shown, status)));
  }
  // What is made in a folder of a secret's is given to nobody else by what the folder passes on.
  if (use.kind == FolderKind::programs_private && use.secret == Secret::held) {
    if (const auto given = others_given_made_entries(status)) {
      return path_failure(
          PathRefusal::path_then_words, shown,
          fmt::format("passes its access on to what is made in it ({}), so another account could "
                      "read a secret saved there; nothing in it is used: remove its default "
                      "access list with `setfacl -k {}` once you have checked what it holds",
                      others_way_words(*given), shown));
    }
  }
  return Unit{};
}

Error detail::loose_folder_refusal(const std::filesystem::path& path, const LooseFolder& loose) {
  if (!owner_passes(loose.owner, OwnerRule::this_account_or_root)) {
    return path_failure(
        PathRefusal::path_then_words, path_utf8(path),
        fmt::format("was not used: the folder {} above it belongs to another account ({})",
                    path_utf8(loose.at), account_words(loose.owner)));
  }
  return path_failure(
      PathRefusal::path_then_words, path_utf8(path),
      fmt::format("was not used: another account may write the folder {} above it{}{}",
                  path_utf8(loose.at), loose.note, loose.fix));
}

Result<Folder> Folder::open(const std::filesystem::path& path, const FolderUse& use) {
  // Reached one component at a time: a link on the way is followed only from the user's own
  // folders (own_folders.h).
  auto walked = detail::walk_to_folder(path, use);
  if (!walked) return std::move(walked).error().error;
  // A folder of the programs' own inside one another account may change could be renamed away
  // and replaced by that account's own between two uses: refused as the folder itself would be.
  if (detail::is_programs_own(use.kind) && walked->loose) {
    return detail::loose_folder_refusal(path, *walked->loose);
  }
  Folder folder = std::move(walked->folder);
  if (use.kind == FolderKind::runtime) {
    KORVEL_TRY(detail::check_runtime_entry(folder.fd_.get(), path));
  }
  return folder;
}

Result<Folder> Folder::create_run_subfolder(const FolderUse& use) const {
  for (int attempt = 0;; ++attempt) {
    auto name = Name::of(run_temporary_name("", detail::random_hex(), ""));
    if (!name) return std::move(name).error();
    auto made = create_subfolder(*name, use);
    if (made) return made;
    const auto there = status_of(*name);
    if (attempt >= 4 || !there || !*there) return made;
  }
}

template <typename MakeName>
Result<Folder::Made> Folder::create_named(const MakeName& make_name, const FileUse& use) const {
  for (int attempt = 0;; ++attempt) {
    auto name = Name::of(make_name(detail::random_hex()));
    if (!name) return std::move(name).error();
    auto file = open_file(*name, use);
    if (file) return Made{std::move(*file), std::move(*name)};
    // 128 random bits repeat only when someone put the name there first; a few more tries say so.
    const auto there = status_of(*name);
    if (attempt >= 4 || !there || !*there) return std::move(file).error();
  }
}

Result<Folder::Made> Folder::create_unique(std::string_view prefix, std::string_view suffix,
                                           const FileUse& use) const {
  return create_named(
      [&](const std::string& hex) { return fmt::format("{}{}{}", prefix, hex, suffix); }, use);
}

Result<Folder::Made> Folder::create_run_temporary(std::string_view prefix, std::string_view suffix,
                                                  const FileUse& use) const {
  return create_named(
      [&](const std::string& hex) { return run_temporary_name(prefix, hex, suffix); }, use);
}

void Folder::remove_temporaries_of_ended_runs(std::string_view prefix,
                                              std::string_view suffix) const {
  auto names = list();
  if (!names) return;
  const AccountId me = this_account();
  for (const std::string& text : *names) {
    const auto run = run_of_temporary(text, prefix, suffix);
    if (!run || !run_has_ended(*run)) continue;
    const auto name = Name::of(text);
    if (!name) continue;
    const auto there = status_of(*name);
    if (!there || !*there || (*there)->kind != FileKind::regular || (*there)->owner != me) continue;
    (void)remove(*name);
  }
}

Status<> Folder::replace(const Name& name, std::string_view bytes, const FileUse& use) const {
  if (bytes.size() > use.bound) {
    return make_error(fmt::format("{} would be {} bytes, more than the {} of {}",
                                  path_utf8(path_ / path_of_utf8(name.text())), bytes.size(),
                                  use.bound, use.purpose));
  }
  FileUse fresh = use;
  fresh.opening = FileOpening::create_new;
  const std::string prefix = "." + name.text() + ".";
  remove_temporaries_of_ended_runs(prefix, ".tmp");
  auto created = create_run_temporary(prefix, ".tmp", fresh);
  if (!created) {
    // What the file system refuses is said of the file saved, never of its temporary.
    if (auto refusal =
            refusal_said_of(path_utf8(path_ / path_of_utf8(name.text())), created.error())) {
      return std::move(*refusal);
    }
    return std::move(created).error();
  }
  auto made = std::move(*created);
  const auto failed = [&](Error error) {
    (void)remove(made.name);
    return error;
  };
  if (auto written = made.file.write(bytes); !written) return failed(written.error());
  if (auto synced = made.file.sync(); !synced) return failed(synced.error());
  if (auto closed = made.file.close(); !closed) return failed(closed.error());
  if (const SystemError error = rename_entry(made.name, *this, name, Renaming::replace_held)) {
    return failed(with_context("replacing " + path_utf8(path_ / path_of_utf8(name.text())),
                               make_error(os_error_text(error))));
  }
  return sync();
}

bool Folder::remove_claim_of_ended_move(const Name& name) const {
  auto opened = open_file(name, uses::kMoveClaimRead);
  if (!opened) return false;
  const FileStatus seen = opened->status();
  auto content = opened->read_window(0, kLongestMoveClaim + 1);
  if (!content) return false;
  const auto run = run_of_move_claim(*content);
  if (!run || !run_has_ended(*run)) return false;
  // Removed only while the name still leads to the file read: one put there since is kept.
  const auto now = status_of(name);
  if (!now || !*now || (*now)->identity != seen.identity) return false;
  return static_cast<bool>(remove(name));
}

Result<std::optional<FileStatus>> Folder::holder_of(const Name& name) const {
  auto there = status_of(name);
  if (!there || !*there) return there;
  if (!remove_claim_of_ended_move(name)) return there;
  return status_of(name);
}

SystemError Folder::move_refusing_held(const Name& from, const Folder& to, const Name& as) const {
  const SystemError error = rename_entry(from, to, as, Renaming::refuse_held);
  if (error != SystemCondition::exists || !to.remove_claim_of_ended_move(as)) return error;
  return rename_entry(from, to, as, Renaming::refuse_held);
}

Result<Unit, RenameError> Folder::rename(const Name& from, const Name& to, OnNameHeld held) const {
  const SystemError error = held == OnNameHeld::refuse
                                ? move_refusing_held(from, *this, to)
                                : rename_entry(from, *this, to, Renaming::replace_held);
  if (error) {
    return RenameError{make_error(fmt::format("renaming {} to {}: {}",
                                              path_utf8(path_ / path_of_utf8(from.text())),
                                              to.text(), os_error_text(error))),
                       false, error};
  }
  if (auto synced = sync(); !synced) return RenameError{std::move(synced).error(), true, {}};
  return Unit{};
}

Status<> Folder::exchange(const Name& one, const Name& other) const {
  if (const SystemError error = rename_entry(one, *this, other, Renaming::exchange)) {
    return make_error(fmt::format("swapping {} and {}: {}",
                                  path_utf8(path_ / path_of_utf8(one.text())), other.text(),
                                  os_error_text(error)));
  }
  return sync();
}

Status<> Folder::link_into(const Name& from, const Folder& to, const Name& as) const {
  if (const SystemError error = rename_entry(from, to, as, Renaming::link)) {
    return make_error(
        fmt::format("linking {} as {}: {}", path_utf8(path_ / path_of_utf8(from.text())),
                    path_utf8(to.path_ / path_of_utf8(as.text())), os_error_text(error)));
  }
  return Unit{};
}

Result<Folder::KeptAs> Folder::keep_into(const Name& from, const Folder& to, const Name& as,
                                         const FileUse& source, const FileUse& copy) const {
  const std::string shown_from = path_utf8(path_ / path_of_utf8(from.text()));
  const std::string shown_to = path_utf8(to.path_ / path_of_utf8(as.text()));
  const SystemError linked = rename_entry(from, to, as, Renaming::link);
  if (!linked) return KeptAs::second_name;
  if (!detail::second_names_refused(linked)) {
    return make_error(
        fmt::format("linking {} as {}: {}", shown_from, shown_to, os_error_text(linked)));
  }
  // No second name on this file system: a copy takes its place, whole before it has the name.
  const auto failed = [&](const Error& why) {
    return Error{fmt::format("copying {} to {}", shown_from, shown_to), why.full_text()};
  };
  auto read = open_file(from, source);
  if (!read) return failed(read.error());
  const std::string prefix = "." + as.text() + ".";
  constexpr std::string_view kSuffix = ".part";
  to.remove_temporaries_of_ended_runs(prefix, kSuffix);
  auto made = to.create_run_temporary(prefix, kSuffix, copy);
  if (!made) return failed(made.error());
  const auto undone = [&](const Error& why) {
    (void)to.remove(made->name);
    return failed(why);
  };
  Status<> written = read->copy_into(made->file);
  if (written) written = made->file.sync();
  if (written) written = made->file.close();
  if (!written) return undone(written.error());
  if (const SystemError error = to.move_refusing_held(made->name, to, as)) {
    return undone(make_error(os_error_text(error)));
  }
  return KeptAs::copy;
}

Status<> Folder::make_link(const Name& name, const std::filesystem::path& target) const {
  const std::filesystem::path path = path_ / path_of_utf8(name.text());
  const auto failed = [&](const std::string& words) {
    return make_error(fmt::format("making the link {}: {}", path_utf8(path), words));
  };
  const auto& written = target.native();
  if (written.empty() || written.size() > kLongestLinkTarget ||
      written.find(std::filesystem::path::value_type{0}) != written.npos) {
    return failed(
        fmt::format("its target must be a text of 1 to {} bytes with no NUL", kLongestLinkTarget));
  }
  if (const SystemError error = make_link_entry(name, target)) {
    if (error == SystemCondition::exists) return detail::held_name_refusal(path_utf8(path));
    return failed(os_error_text(error));
  }
  return Unit{};
}

}  // namespace korvel::files
