#include "platform/detail/unit_files.h"

namespace korvel::platform {

// There is no systemd on Windows: the service manager stands where it does.
bool systemd_is_running() {
  return false;
}

std::unique_ptr<ServiceBackend> make_systemd_backend(files::StopToken stop) {
  return make_service_backend(stop);
}

ServiceState parse_systemctl_show(std::string_view) {
  return ServiceState::other_state("unknown");
}

}  // namespace korvel::platform
