#include "client/install/connect_hint.h"

#include <fmt/format.h>

#include <optional>

#include "client/connect/pins.h"
#include "client/settings/config_dir.h"
#include "client/settings/profiles.h"
#include "core/product.h"
#include "platform/environment_variables.h"
#include "platform/product_environment.h"

namespace korvel::install {
namespace {

// The variables by which a command finds its node, as the command reads them.
constexpr std::string_view kNodeVariables[] = {"HOST", "PORT", "NODES", "DAEMON_SOCKET"};

// The name of the variable of `suffix` that is set and not empty, as the command reads it: the
// current name, else the older.
std::optional<std::string> set_variable(std::string_view suffix) {
  for (std::string_view prefix : {env::kCurrentPrefix, env::kOlderPrefix}) {
    std::string name = std::string(prefix) + std::string(suffix);
    if (auto value = platform::environment_value(name)) {
      if (value->empty()) return std::nullopt;
      return name;
    }
  }
  return std::nullopt;
}

struct Elsewhere {
  std::string text;
  bool profile_token = false;  // the profile that takes it there gives a token
};

// Why a command that names no node would not reach `host`:`port`, none when it would.
std::optional<Elsewhere> elsewhere_because(std::string_view host, std::uint16_t port) {
  for (std::string_view suffix : kNodeVariables) {
    if (auto name = set_variable(suffix)) return Elsewhere{*name + " is set"};
  }
  const auto variable = set_variable("PROFILE");
  const auto named = variable ? env::read_prefixed(std::string_view("PROFILE")) : std::nullopt;
  auto path = settings::profiles_path();
  if (!path) return std::nullopt;
  auto profiles = settings::load_profiles(*path);
  if (!profiles) {
    if (!variable) return std::nullopt;
    return Elsewhere{*variable + " is set"};
  }
  auto chosen = settings::active_profile(
      *profiles, named ? std::optional<std::string_view>(*named) : std::nullopt);
  if (!chosen) return Elsewhere{*variable + " names a profile that is not saved"};
  if (!*chosen) return std::nullopt;
  const settings::Profile& profile = **chosen;
  const std::string name = named ? *named : profiles->default_name.value_or("");
  const bool same_node = !profile.nodes &&
                         profile.host.value_or(std::string(connect::kDefaultDaemonHost)) == host &&
                         profile.port.value_or(product::kDefaultNodePort) == port;
  if (same_node && !profile.token) return std::nullopt;
  const std::string which = named ? "the profile `" + name + "` (" + *variable + ")"
                                  : "the default profile `" + name + "`";
  return Elsewhere{same_node ? which + " gives its own token" : which + " points elsewhere",
                   profile.token.has_value()};
}

}  // namespace

std::string connect_lines(std::string_view host, std::uint16_t port) {
  const auto because = elsewhere_because(host, port);
  if (!because) return "  korvel ls\n";
  std::string lines = fmt::format(
      "  korvel --host {} --port {} ls\n"
      "(`korvel ls` alone goes elsewhere, as {}.",
      host, port, because->text);
  // A profile's token goes with every command that uses the profile, over KORVEL_TOKEN.
  if (because->profile_token) {
    lines += "\nThe profile's token goes with that command too: give this node's with --token.";
  }
  return lines + ")\n";
}

}  // namespace korvel::install
