#include "platform/detail/systemd_unit.h"

namespace korvel::platform {
namespace {

Error no_systemd() {
  return Error{"there is no systemd unit on this system: its services are the service manager's"};
}

}  // namespace

Result<std::string> systemd_quote_word(std::string_view) {
  return no_systemd();
}

Result<std::string> systemd_plain_value(std::string_view) {
  return no_systemd();
}

Result<std::string> render_unit(const ServiceDefinition&) {
  return no_systemd();
}

Result<std::vector<std::string>> unit_forms(const ServiceDefinition&,
                                            const std::vector<std::string>&) {
  return no_systemd();
}

Result<std::vector<std::string>> split_exec_start(std::string_view) {
  return no_systemd();
}

std::optional<std::string> unit_setting(std::string_view, std::string_view) {
  return std::nullopt;
}

}  // namespace korvel::platform
