#include "app/commands/download_files.h"

#include <algorithm>
#include <optional>

#include "app/commands/host_file.h"
#include "app/paths/folders.h"
#include "core/files/file_system_refusal.h"
#include "core/files/file_uses.h"
#include "core/files/path_text.h"
#include "core/files/run_temporary.h"
#include "core/files/utf8_name.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text/utf8.h"
#include "platform/user_folders.h"

namespace korvel::app {
namespace {

constexpr int kLastNumber = 9999;
// A file name here is at most 255 bytes, and the partial file adds 39 to the saved name.
constexpr std::size_t kLongestSavedName = 255 - 39;

std::string hex_uuid() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : crypto::random_uuid_bytes()) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

std::string numbered_name(std::string_view name, int n) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::string(name) + " (" + std::to_string(n) + ")";
  }
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(dot));
}

}  // namespace

std::string partial_download_prefix(std::string_view destination_name) {
  std::string name = utf8_lossy(destination_name);
  if (name.empty()) name = "download";
  return "." + name + ".";
}

std::string partial_download_name(std::string_view destination_name) {
  return files::run_temporary_name(partial_download_prefix(destination_name), hex_uuid(),
                                   kPartialSuffix);
}

std::filesystem::path partial_download_path(const std::filesystem::path& destination) {
  return destination.parent_path() /
         files::path_of_utf8(partial_download_name(files::path_utf8(destination.filename())));
}

bool is_partial_download_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  constexpr std::size_t kDigits = 32;
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  // The leading dot, at least one character of the name, a dot, then the digits.
  if (name.size() < 1 + 1 + 1 + kDigits) return false;
  const std::string_view digits = name.substr(name.size() - kDigits);
  const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  return hex && name[name.size() - kDigits - 1] == '.';
}

Result<files::Name> unique_download_file_name(const files::Folder& folder, std::string_view name) {
  for (int n = 0; n <= kLastNumber; ++n) {
    auto candidate = files::Name::of(n == 0 ? std::string(name) : numbered_name(name, n));
    if (!candidate) return std::move(candidate).error();
    auto found = folder.holder_of(*candidate);
    if (!found) {
      return Error{"cannot check " +
                   files::path_utf8(folder.path() / files::path_of_utf8(candidate->text())) + ": " +
                   files::words_after(folder.path() / files::path_of_utf8(candidate->text()),
                                      found.error())};
    }
    if (!*found) return std::move(*candidate);
  }
  return Error{"no free file name for " + std::string(name) + " in " +
               files::path_utf8(folder.path())};
}

Result<std::filesystem::path> move_into_free_name(std::mutex& lock, const files::Folder& folder,
                                                  const files::Name& partial,
                                                  std::string_view name) {
  std::unique_lock held(lock);
  // A name that another program takes between the check and the move is passed over.
  for (int attempt = 0;; ++attempt) {
    auto free = unique_download_file_name(folder, name);
    if (!free) {
      held.unlock();
      (void)folder.remove(partial);
      return std::move(free.error());
    }
    // Saved only once the name is on the disk: a power loss before the folder's sync could
    // take the rename back and leave the bytes in the hidden part file.
    auto moved = folder.rename(partial, *free, files::OnNameHeld::refuse);
    if (moved) return folder.path() / files::path_of_utf8(free->text());
    if (moved.error().renamed) {
      return Error{"failed to save " +
                   files::path_utf8(folder.path() / files::path_of_utf8(free->text())) + ": " +
                   moved.error().full_text()};
    }
    auto taken = folder.status_of(*free);
    if (taken && *taken && attempt < kLastNumber) continue;
    held.unlock();
    (void)folder.remove(partial);
    return Error{"failed to save " +
                 files::path_utf8(folder.path() / files::path_of_utf8(free->text())) + ": " +
                 moved.error().full_text()};
  }
}

Result<std::filesystem::path> resolve_downloads_dir() {
  // One that another account owns or may write (or is named by such a file) fails the download
  // in words; only when none is named does the local data folder stand in.
  KORVEL_ASSIGN_OR_RETURN(std::optional<std::filesystem::path> folder,
                          platform::downloads_folder());
  if (!folder) folder = shell_folder(ShellFolder::local_data);
  if (!folder) {
    return Error{"resolve download dir: no Downloads folder and no local data folder is known"};
  }
  // A saved file's path is answered for the front end to open: it must name that file.
  if (auto named = files::check_utf8_name(*folder); !named) return std::move(named.error());
  return std::move(*folder);
}

Result<files::Folder> open_downloads_folder() {
  KORVEL_ASSIGN_OR_RETURN(auto path, resolve_downloads_dir());
  auto folder = files::Folder::open(path, files::uses::kDownloadsFolder);
  if (!folder) return Error{"failed to create downloads dir: " + folder.error().full_text()};
  return std::move(*folder);
}

std::string saved_file_name(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos ||
      !is_valid_utf8(last) || last.size() > kLongestSavedName) {
    return "download";
  }
  return std::string(last);
}

Status<> write_staged_file(const files::Folder& folder, const files::Name& name,
                           std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& saved_as) {
  const std::filesystem::path path = folder.path() / files::path_of_utf8(name.text());
  auto file = folder.open_file(name, files::uses::kDownloadPart);
  if (!file) {
    // What the file system refuses is said of the name the file is saved under.
    if (auto words = files::file_system_refusal_words(file.error())) {
      return Error{"failed to save " + files::path_utf8(folder.path() / saved_as) + ": " + *words};
    }
    return Error{"failed to create " + files::path_utf8(path) + ": " +
                 files::words_after(path, file.error())};
  }
  std::optional<std::string> failure;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = file->write(text); !written) {
    failure = "failed to write " + files::path_utf8(path) + ": " + written.error().full_text();
  } else if (auto synced = file->sync(); !synced) {
    failure = "failed to sync " + files::path_utf8(path) + ": " + synced.error().full_text();
  } else if (auto closed = file->close(); !closed) {
    failure = "failed to write " + files::path_utf8(path) + ": " + closed.error().full_text();
  }
  if (failure) {
    (void)folder.remove(name);
    return Error{std::move(*failure)};
  }
  return Unit{};
}

}  // namespace korvel::app
