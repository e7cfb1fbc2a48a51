#include "testnode/stamps.h"

#include <algorithm>
#include <chrono>

#include "core/result/result_try.h"
#include "identity/client_auth.h"

namespace korvel::testnode {

json::Timestamp now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return json::Timestamp{millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1'000'000u};
}

Result<json::Uuid> random_uuid() {
  KORVEL_ASSIGN_OR_RETURN(auto random, client_auth::random_nonce());
  json::Uuid uuid;
  std::copy_n(random.begin(), uuid.bytes.size(), uuid.bytes.begin());
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

}  // namespace korvel::testnode
