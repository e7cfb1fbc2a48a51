/*
 * Ties one scheme constant to the platform's desktop registration, so the handler registered, the
 * default written to mimeapps.list and the links picked from a start's arguments agree on the
 * scheme.
 */
#include "app/shell/deep_link.h"

#include "app/paths/folders.h"
#include "platform/desktop_registration.h"
#include "platform/local_boundary/own_program.h"

namespace korvel::app {
namespace {

platform::LinkSchemeHandler link_scheme_handler(const std::filesystem::path& program) {
  return {.scheme = std::string(kLinkScheme),
          .application_id = std::string(kAppIdentifier),
          .title = "Korvel",
          .program = program};
}

}  // namespace

std::string with_default_handler(std::string_view mimeapps, std::string_view entry) {
  return platform::with_default_scheme_handler(mimeapps, kLinkScheme, entry);
}

std::vector<std::string> links_in(const std::vector<std::string>& args) {
  const std::string prefix = std::string(kLinkScheme) + ":";
  std::vector<std::string> out;
  for (const std::string& a : args) {
    // A bare "korvel:" is no link, since something must follow the prefix; the match is
    // case-sensitive, so "KORVEL:x" is passed over too.
    if (a.size() > prefix.size() && a.size() <= kMaxLinkBytes && a.starts_with(prefix))
      out.push_back(a);
  }
  return out;
}

Status<> register_link_scheme_for_this_program() {
  const auto self = platform::local_boundary::running_program_path();
  // When the program's own path cannot be found, nothing is registered and the caller still gets
  // success.
  if (!self) return Unit{};
  return platform::register_link_scheme(link_scheme_handler(*self));
}

}  // namespace korvel::app
