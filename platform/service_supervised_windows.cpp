#include "platform/detail/unit_files.h"

namespace korvel::platform {

// Windows always has its service manager: this program supervises no service itself there.
std::unique_ptr<ServiceBackend> make_supervised_backend() {
  return make_service_backend();
}

}  // namespace korvel::platform
