/*
 * Creates owner-only folders under a base folder and clears away the ones left behind. Both
 * creators only build a name; one shared helper makes the folder through an opened handle on the
 * base. Each remover lists the base and picks entries by the name form of one creator, so a change
 * to a creator's naming has to be matched in its remover. The removers report nothing: what cannot
 * be opened or listed stays where it is.
 */
#include "core/private_temp.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

#include "core/files/account.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_removal.h"
#include "core/files/path_text.h"
#include "core/files/run_temporary.h"
#include "core/secure_random.h"

namespace korvel {

namespace {

// Made by this call under `name` in `base`, with its words for a failure.
Result<std::filesystem::path> create_named_private_dir(const std::filesystem::path& base,
                                                       const std::string& name) {
  const std::filesystem::path path = base / name;
  const auto failed = [&](const Error& cause) {
    return Error{"create " + files::path_utf8(path) + " failed: " + cause.full_text()};
  };
  auto folder_name = files::Name::of(name);
  if (!folder_name) return failed(folder_name.error());
  auto holder = files::Folder::open(base, files::uses::kPrivateTempBase);
  if (!holder) return failed(holder.error());
  // Made by this call, so a folder planted in advance is never taken over.
  auto made = holder->create_subfolder(*folder_name, files::uses::kPrivateTempFolder);
  if (!made) return failed(made.error());
  return path;
}

// Whether `text` is a UUID in its text form, as random_uuid_text writes it.
bool is_uuid_text(std::string_view text) {
  // Four dashes and 32 digits make 36; with the length settled first, the dash positions below are
  // fixed.
  if (text.size() != 36) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    // std::isxdigit is undefined for a negative value, which a plain char can hold for a byte
    // above 127.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (dash ? c != '-' : std::isxdigit(c) == 0) return false;
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> create_private_temp_dir(const std::filesystem::path& base,
                                                      std::string_view prefix) {
  return create_named_private_dir(base, std::string(prefix) + "-" + crypto::random_uuid_text());
}

Result<std::filesystem::path> create_run_private_temp_dir(const std::filesystem::path& base,
                                                          std::string_view prefix) {
  std::string hex = crypto::random_uuid_text();
  // Without its dashes the UUID is 32 digits, so remove_aged_private_temp_dirs, which wants dashes
  // at fixed places, never takes a run's folder for one of its own.
  hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
  return create_named_private_dir(base,
                                  files::run_temporary_name(std::string(prefix) + "-", hex, ""));
}

void remove_private_temp_dirs_of_ended_runs(const std::filesystem::path& base,
                                            std::string_view prefix) {
  auto holder = files::Folder::open(base, files::uses::kPrivateTempBase);
  if (!holder) return;
  auto names = holder->list();
  if (!names) return;
  const std::string run_prefix = std::string(prefix) + "-";
  for (const std::string& name : *names) {
    const auto run = files::run_of_temporary(name, run_prefix, "");
    // A name that yields no run is passed over just as one whose run still goes on.
    if (!run || !files::run_has_ended(*run)) continue;
    // Opened for the private folder's use: another account's, or a link, is not removed.
    if (const auto folder = files::Name::of(name)) {
      (void)files::remove_folder_and_files(*holder, *folder, files::uses::kPrivateTempFolder);
    }
  }
}

void remove_aged_private_temp_dirs(const std::filesystem::path& base, std::string_view prefix,
                                   std::string_view only_file, std::chrono::seconds age) {
  auto holder = files::Folder::open(base, files::uses::kPrivateTempBase);
  if (!holder) return;
  auto names = holder->list();
  if (!names) return;
  const std::string folder_prefix = std::string(prefix) + "-";
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::int64_t age_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(age).count();
  for (const std::string& name : *names) {
    // The prefix test has to come first: substr throws when the name is shorter than the prefix,
    // as "abc" is against "code-".
    if (!name.starts_with(folder_prefix) ||
        !is_uuid_text(std::string_view(name).substr(folder_prefix.size()))) {
      continue;
    }
    const auto folder_name = files::Name::of(name);
    if (!folder_name) continue;
    // Opened for the private folder's use: another account's, a link or a loose one is kept.
    const auto folder = holder->subfolder(*folder_name, files::uses::kPrivateTempFolder);
    if (!folder || !files::owner_passes(folder->status().owner, files::OwnerRule::this_account)) {
      continue;
    }
    // With an age of 3600 s, a folder changed 3599 s ago is kept and one changed 3600 s ago goes
    // on to the next test. A modification time in the future gives a negative difference, so it is
    // kept for any age of zero or more.
    if (now_ns - folder->status().modified_ns < age_ns) continue;
    const auto held = folder->list();
    // An empty folder passes as well as one holding just `only_file`; front() is read only once
    // the size is known to be 1.
    if (!held || held->size() > 1 || (held->size() == 1 && held->front() != only_file)) continue;
    (void)files::remove_folder_and_files(*holder, *folder_name, files::uses::kPrivateTempFolder);
  }
}

}  // namespace korvel
