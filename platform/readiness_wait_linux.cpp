#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"
#include "platform/readiness_wait.h"

namespace korvel::platform {

Result<Readiness, files::SystemError> wait_readable(
    files::NativeHandle input, files::StopToken stop,
    std::optional<std::chrono::steady_clock::time_point> until) {
  pollfd watched[2] = {{files::fd_of(stop), POLLIN, 0}, {files::fd_of(input), POLLIN, 0}};
  for (;;) {
    int timeout_ms = -1;
    if (until) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Readiness::timed_out;
      timeout_ms =
          static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max()));
    }
    const int ready = ::poll(watched, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return files::last_system_error();
    if (watched[0].revents != 0) return Readiness::stopped;
    if (watched[1].revents != 0) return Readiness::ready;
  }
}

bool readable_now(files::NativeHandle input) {
  pollfd state{files::fd_of(input), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&state, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;
  }
}

}  // namespace korvel::platform
