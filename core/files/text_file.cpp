#include "core/files/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/files/os_error.h"
#include "core/files/private_path.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"

namespace korvel::files {

namespace {

enum class Trust { anyone, owner_only };

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Error too_large(std::size_t max_bytes) {
  return make_error("larger than " + std::to_string(max_bytes) +
                    " bytes, far more than any settings file holds");
}

Result<std::optional<Utf8Text>> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                          Trust trust) {
  if (trust == Trust::owner_only) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    KORVEL_TRY(check_private_folder(folder));
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Utf8Text>();
    return make_error(os_error_text(errno));
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return make_error(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) {
    return make_error(std::string("not a regular file: the path leads to ") +
                      file_kind(info.st_mode));
  }
  if (trust == Trust::owner_only) {
    KORVEL_TRY(check_private(info, path));
  }
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large(max_bytes);

  // The file may grow after fstat: the read itself stops one byte past the limit.
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const std::size_t room = max_bytes + 1 - text.size();
    const ssize_t count = ::read(fd.get(), buffer, room < sizeof buffer ? room : sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > max_bytes) return too_large(max_bytes);
  }
  auto checked = Utf8Text::checked(std::move(text));
  if (!checked) return make_error("stream did not contain valid UTF-8");
  return std::optional<Utf8Text>(std::move(*checked));
}

Result<std::optional<std::string>> plain(Result<std::optional<Utf8Text>> read) {
  KORVEL_ASSIGN_OR_RETURN(auto text, std::move(read));
  if (!text) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*text).text());
}

}  // namespace

Result<std::optional<Utf8Text>> read_utf8_text_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
  return read_file(path, max_bytes, Trust::anyone);
}

Result<std::optional<std::string>> read_utf8_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes) {
  return plain(read_file(path, max_bytes, Trust::anyone));
}

Result<std::optional<std::string>> read_private_settings_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  return plain(read_file(path, max_bytes, Trust::owner_only));
}

}  // namespace korvel::files
