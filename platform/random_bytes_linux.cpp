/*
 * Fills a buffer from the kernel's generator, retrying interrupted calls until it is full.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random_bytes.h"

namespace korvel::platform {

Status<> fill_random(std::span<std::uint8_t> into) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t got = ::getrandom(into.data() + filled, into.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return make_error("system random number generator failed");
    // A call may give fewer bytes than asked; the next continues after them.
    filled += static_cast<std::size_t>(got);
  }
  return Unit{};
}

}  // namespace korvel::platform
