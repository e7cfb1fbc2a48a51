#include "app/commands/download_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/paths/folders.h"
#include "core/files/utf8_name.h"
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

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

std::filesystem::path partial_download_path(const std::filesystem::path& destination) {
  std::string name = utf8_lossy(destination.filename().string());
  if (name.empty()) name = "download";
  return destination.parent_path() / ("." + name + "." + hex_uuid() + ".part");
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

Result<std::filesystem::path> unique_download_file_path(const std::filesystem::path& folder,
                                                        std::string_view name) {
  for (int n = 0; n <= kLastNumber; ++n) {
    const std::filesystem::path candidate =
        folder / (n == 0 ? std::string(name) : numbered_name(name, n));
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(candidate, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Error{"cannot check " + candidate.string() + ": " + ec.message()};
    }
    if (!std::filesystem::exists(status)) return candidate;
  }
  return Error{"no free file name for " + std::string(name) + " in " + folder.string()};
}

Result<std::filesystem::path> move_into_free_name(std::mutex& lock,
                                                  const std::filesystem::path& partial,
                                                  const std::filesystem::path& folder,
                                                  std::string_view name) {
  std::unique_lock held(lock);
  // A name that another program takes between the check and the move is passed over.
  for (int attempt = 0;; ++attempt) {
    auto free = unique_download_file_path(folder, name);
    if (!free) {
      held.unlock();
      ::unlink(partial.c_str());
      return std::move(free.error());
    }
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, free->c_str(), RENAME_NOREPLACE) == 0) {
      return std::move(*free);
    }
    const int error = errno;
    if (error == EEXIST && attempt < kLastNumber) continue;
    held.unlock();
    ::unlink(partial.c_str());
    return Error{"failed to save " + free->string() + ": " + system_text(error)};
  }
}

Result<std::filesystem::path> resolve_downloads_dir() {
  std::optional<std::filesystem::path> folder = platform::downloads_folder();
  if (!folder) folder = shell_folder(ShellFolder::local_data);
  if (!folder) {
    return Error{"resolve download dir: no Downloads folder and no local data folder is known"};
  }
  // A saved file's path is answered for the front end to open: it must name that file.
  if (auto named = files::check_utf8_name(*folder); !named) return std::move(named.error());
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

Status<> write_staged_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Error{"failed to create " + path.string() + ": " + system_text(errno)};
  std::optional<std::string> failure;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = "failed to write " + path.string() + ": " + system_text(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!failure && ::fsync(fd) != 0) {
    failure = "failed to sync " + path.string() + ": " + system_text(errno);
  }
  ::close(fd);
  if (failure) {
    ::unlink(path.c_str());
    return Error{std::move(*failure)};
  }
  return Unit{};
}

}  // namespace korvel::app
