#include "client/main/session_profile.h"

#include <fmt/format.h>

#include <algorithm>

#include "client/connect/pins.h"
#include "client/settings/config_dir.h"
#include "core/product.h"
#include "core/text/terminal_text.h"

namespace korvel::entry {

namespace {

constexpr std::string_view kSocketVariable = "KORVEL_DAEMON_SOCKET";

// A word the user can paste into a command line as it is: a profile name with a blank or a quote
// is put between single quotes. The words go to a terminal, and the text is the user's file's.
std::string command_word(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
  if (plain) return std::string(text);
  std::string quoted = "'";
  for (char c : std::string(one_line_text(text))) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The command that reaches `node` with profile `name`.
std::string reach_line(std::string_view name, const node::NodeAddress& node, bool by_address) {
  if (!by_address) return fmt::format("korvel --profile {} <command>", command_word(name));
  return fmt::format("korvel --profile {} --host {} --port {} <command>", command_word(name),
                     command_word(node.host), node.port);
}

// The dialled address and what of it the session's socket chose.
std::string session_address(const SessionDial& dial) {
  const std::string address = dial.dialled.key();
  if (dial.host_from_socket && dial.port_from_socket) {
    return fmt::format("this Korvel session's node {} ({})", address, kSocketVariable);
  }
  return fmt::format("{}, whose {} comes from this Korvel session's {}", address,
                     dial.host_from_socket ? "host" : "port", kSocketVariable);
}

}  // namespace

node::NodeAddress profile_node(const ConnectionOptions& options, const settings::Profile& profile) {
  return node::node_address(
      options.host.value_or(profile.host.value_or(std::string(connect::kDefaultDaemonHost))),
      options.port.value_or(profile.port.value_or(product::kDefaultNodePort)));
}

Status<> check_profile_node(const ConnectionOptions& options, const settings::Profile& profile,
                            const SessionDial& dial) {
  if (!options.profile) return Unit{};
  const node::NodeAddress own = profile_node(options, profile);
  // The key is how an address is remembered: two spellings of one node give the same key.
  if (own.key() == dial.dialled.key()) return Unit{};
  const std::string& name = *options.profile;
  const std::string named = options.profile_from_environment
                                ? fmt::format("'{}' (KORVEL_PROFILE)", name)
                                : fmt::format("'{}'", name);
  return Error{fmt::format(
      "profile {} is for {}, not for {}, so nothing was sent.\n"
      "To reach the profile's node: {}, or run the command outside the session. For the "
      "session's node, {}.",
      named, own.key(), session_address(dial), reach_line(name, own, true),
      options.profile_from_environment ? "unset KORVEL_PROFILE" : "leave out --profile")};
}

std::optional<PassedOverProfile> passed_over_default_profile(
    const ConnectionOptions& options, const std::optional<node::NodeAddress>& daemon_socket) {
  if (!daemon_socket || options.profile) return std::nullopt;
  auto path = settings::profiles_path();
  if (!path) return std::nullopt;
  auto profiles = settings::load_profiles(*path);
  if (!profiles || !profiles->default_name) return std::nullopt;
  auto chosen = settings::active_profile(*profiles, std::nullopt);
  if (!chosen || !*chosen || !(*chosen)->token) return std::nullopt;
  const settings::Profile& profile = **chosen;
  return PassedOverProfile{
      *profiles->default_name,
      node::node_address(profile.host.value_or(std::string(connect::kDefaultDaemonHost)),
                         profile.port.value_or(product::kDefaultNodePort)),
      profile.nodes.has_value(), *daemon_socket};
}

std::string passed_over_lines(const PassedOverProfile& passed_over, std::string_view no_token) {
  // Named, the profile reaches its own node list or the session's node as it is; another node
  // only by its address, as a named profile inside a session must.
  const bool by_address =
      !passed_over.node_list && passed_over.node.key() != passed_over.session_node.key();
  return fmt::format(
      "       ({}; the default profile '{}' has one, but a Korvel session passes the default "
      "profile over: its commands go to the session's node {} ({}))\n"
      "       To use the profile: {}\n",
      no_token, std::string(one_line_text(passed_over.name)),
      std::string(one_line_text(passed_over.session_node.key())), kSocketVariable,
      reach_line(passed_over.name, passed_over.node, by_address));
}

}  // namespace korvel::entry
