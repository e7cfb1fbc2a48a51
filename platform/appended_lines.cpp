// The rule that keeps an appended file whole lines, written once on the body's write and cut.

#include "platform/appended_lines.h"

namespace korvel::platform {

std::size_t append_whole_lines(files::NativeHandle file, std::string_view lines) {
  const std::size_t written = detail::write_until_stopped(file, lines);
  if (written == lines.size() || written == 0) return written;
  const std::size_t last_feed = lines.substr(0, written).rfind('\n');
  const std::size_t whole = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  if (whole == written) return written;
  // The file is appended to: its end is where this write stopped, unless another writer (an
  // instance sharing the folder) has written since, whose lines are left alone.
  return detail::take_back_own_tail(file, written - whole) ? whole : written;
}

}  // namespace korvel::platform
