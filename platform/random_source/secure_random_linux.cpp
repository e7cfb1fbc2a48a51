#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "core/secure_random.h"

namespace korvel::crypto {

Status<> try_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error("system random number generator failed");
    done += static_cast<std::size_t>(n);
  }
  return Unit{};
}

void random_bytes(std::span<std::uint8_t> out) {
  // Without a random source no secret can be made; going on would hand out guessable ones.
  if (!try_random_bytes(out)) std::abort();
}

}  // namespace korvel::crypto
