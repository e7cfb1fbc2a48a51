#include "core/system_random.h"

#include <sys/random.h>

#include <cerrno>

namespace korvel::crypto {

Status<> fill_from_system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error("system random number generator failed");
    done += static_cast<std::size_t>(n);
  }
  return Unit{};
}

}  // namespace korvel::crypto
