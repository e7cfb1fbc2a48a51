#include "platform/system_proxy.h"

namespace korvel::platform {

std::optional<SystemProxySettings> system_proxy_settings() {
  return std::nullopt;
}

}  // namespace korvel::platform
