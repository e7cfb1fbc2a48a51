#include "client/settings/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "client/settings/detail/os_error.h"
#include "client/settings/detail/utf8.h"

namespace korvel::settings {

Result<std::optional<std::string>> read_utf8_file(const std::filesystem::path& path) {
  detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return make_error(detail::os_error_text(errno));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return make_error(detail::os_error_text(errno));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  if (!detail::is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

}  // namespace korvel::settings
