#include <unistd.h>

#include "platform/process_id.h"

namespace korvel::platform {

std::uint32_t own_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace korvel::platform
