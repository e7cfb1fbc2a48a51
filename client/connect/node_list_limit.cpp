#include "client/connect/connect.h"

#ifdef KORVEL_TEST_BUILD
#include <algorithm>
#include <charconv>
#include <string>

#include "core/product_env.h"
#include "platform/product_environment.h"
#endif

namespace korvel::connect {

std::chrono::seconds node_list_limit() {
#ifdef KORVEL_TEST_BUILD
  // A test build can lower the limit, so that a test reaches it within seconds.
  if (const auto lower = env::read_prefixed("NODE_LIST_LIMIT_SECS")) {
    unsigned secs = 0;
    const char* end = lower->data() + lower->size();
    const auto [at, error] = std::from_chars(lower->data(), end, secs);
    if (error == std::errc{} && at == end && secs > 0) {
      return std::min(std::chrono::seconds(secs), kNodeListLimit);
    }
  }
#endif
  return kNodeListLimit;
}

}  // namespace korvel::connect
