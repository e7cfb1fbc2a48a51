#include "client/install/node_config.h"

#include <fmt/format.h>
#include <boost/asio/ip/host_name.hpp>

#include "core/files/path_text.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "core/text_trim.h"
#include "core/toml/toml_text.h"
#include "core/toml/toml_write.h"
#include "platform/child_process.h"
#include "platform/local_boundary/program_lookup.h"
#include "platform/loopback_probe.h"

namespace korvel::install {

namespace {

Status<> add_line(std::string& out, std::string_view key, std::string_view value) {
  KORVEL_ASSIGN_OR_RETURN(std::string quoted, toml_io::toml_string(value));
  out += fmt::format("{} = {}\n", key, quoted);
  return Unit{};
}

bool can_listen(std::uint16_t port) {
  return platform::can_listen_on(port, platform::ListenOn::any_address);
}

}  // namespace

Result<std::string> render_node_config(const NodeSettings& s) {
  std::string out;
  KORVEL_TRY(add_line(out, "bind", s.bind));
  out += fmt::format("port = {}\n", s.port);
  KORVEL_TRY(add_line(out, "token", s.token));
  KORVEL_TRY(add_line(out, "display_name", s.node_name));
  KORVEL_TRY(add_line(out, "claude_bin", s.claude_bin));
  if (s.working_dir) KORVEL_TRY(add_line(out, "default_working_dir", *s.working_dir));
  if (s.cluster) {
    out += "\n[cluster]\n";
    KORVEL_TRY(add_line(out, "cluster_token", s.cluster->cluster_token));
    out += fmt::format("peer_port = {}\n", s.cluster->peer_port);
    if (!s.cluster->peers.empty()) {
      KORVEL_ASSIGN_OR_RETURN(std::string peers, toml_io::toml_string_array(s.cluster->peers));
      out += "peers = " + peers + "\n";
    }
    if (!s.cluster->advertise_addresses.empty()) {
      KORVEL_ASSIGN_OR_RETURN(std::string addresses,
                              toml_io::toml_string_array(s.cluster->advertise_addresses));
      out += "advertise_addresses = " + addresses + "\n";
    }
  }
  if (s.pairing) out += "\n" + pairing_section_toml(*s.pairing);
  return out;
}

std::string default_node_name() {
  boost::system::error_code unread;
  const std::string name = boost::asio::ip::host_name(unread);
  std::string_view trimmed = trim_ascii_space(name);
  if (trimmed.empty()) return "my-node";
  return std::string(trimmed);
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  text = trim_ascii_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Result<NodeSettings> settings_of_config(std::string_view config_text) {
  toml::table table;
  try {
    table = parse_toml_text(config_text);
  } catch (const toml::parse_error& error) {
    return Error{"is not a node config", std::string(error.description())};
  }
  NodeSettings settings;
  const auto token = table["token"].value<std::string>();
  const auto port = table["port"].value<std::int64_t>();
  if (!token || token->empty()) return Error{"is not a node config", "it holds no token"};
  if (!port || *port < 1 || *port > 65535) {
    return Error{"is not a node config", "it holds no port"};
  }
  settings.token = *token;
  settings.port = static_cast<std::uint16_t>(*port);
  settings.bind = table["bind"].value_or(std::string("0.0.0.0"));
  settings.node_name = table["display_name"].value_or(default_node_name());
  settings.claude_bin = table["claude_bin"].value_or(std::string());
  return settings;
}

std::optional<std::uint16_t> configured_port(std::string_view config_text) {
  std::size_t start = 0;
  while (start < config_text.size()) {
    std::size_t end = config_text.find('\n', start);
    if (end == std::string_view::npos) end = config_text.size();
    std::string_view line = config_text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim_ascii_space(line).empty() && trim_ascii_space(line).front() == '[') break;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim_ascii_space(line.substr(0, equals)) != "port") continue;
    if (auto port = parse_port_text(line.substr(equals + 1))) return port;
  }
  return std::nullopt;
}

std::uint16_t free_port_pair() {
  for (unsigned port = product::kDefaultNodePort; port <= 9498; port += 2) {
    if (can_listen(static_cast<std::uint16_t>(port)) &&
        can_listen(static_cast<std::uint16_t>(port + 1))) {
      return static_cast<std::uint16_t>(port);
    }
  }
  return product::kDefaultNodePort;
}

std::vector<std::string> split_address_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim_ascii_space(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

ClaudeCli find_claude_cli() {
  const auto lookup = platform::local_boundary::find_program("claude");
  ClaudeCli claude{lookup.found ? files::path_utf8(*lookup.found) : std::string("claude"),
                   lookup.found.has_value(),
                   {}};
  for (const auto& refused : lookup.refused) claude.refused.push_back(refused.text());
  return claude;
}

void warn_of_refused(const ClaudeCli& claude, std::ostream& err) {
  for (const std::string& refused : claude.refused) err << "warning: " << refused << "\n";
}

}  // namespace korvel::install
