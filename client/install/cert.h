#pragma once

// `korvel cert`: a Tailscale HTTPS certificate for the node's MagicDNS name, stored beside the
// node config, whose tls_cert and tls_key then name it.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result/result.h"
#include "platform/service.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::install {

// KORVEL_TAILSCALE_BIN (or OLMET_TAILSCALE_BIN), else the first of Tailscale's installed places
// that holds its program (platform::tailscale_program_places), else "tailscale" from PATH.
std::string locate_tailscale();

// A domain used as a file name: [A-Za-z0-9.-] only, no leading dot, no "..".
Status<> check_certificate_domain(std::string_view domain);

// Replaces or inserts top-level "key = value" lines, keeping every other line. A value that is
// not UTF-8 cannot be written as TOML and is an error.
Result<std::string> set_top_level_toml_keys(
    std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs);

Status<> provision_tls_certificate(const std::optional<std::string>& domain, bool restart,
                                   const std::filesystem::path& config,
                                   platform::ServiceBackend& services, std::ostream& out,
                                   scope::CommandScope& scope);

}  // namespace korvel::install
