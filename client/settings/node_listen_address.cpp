#include "client/settings/node_listen_address.h"

#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/toml/toml_read.h"

namespace korvel::settings {

NodeListenAddress parse_node_listen_address(std::string_view config_text) {
  NodeListenAddress out;
  auto table = toml_io::parse_toml(config_text);
  if (!table) return out;
  if (const auto* bind = table->get_as<std::string>("bind")) {
    const std::string& b = bind->get();
    if (!b.empty() && b != "0.0.0.0" && b != "::" && b != "[::]") out.bind = b;
  }
  if (const auto* port = table->get_as<std::int64_t>("port")) {
    if (port->get() >= 0 && port->get() <= 65535)
      out.port = static_cast<std::uint16_t>(port->get());
  }
  return out;
}

std::optional<NodeListenAddress> read_node_listen_address(
    const std::filesystem::path& config_toml) {
  auto text = files::read_store_text(files::stores::kNodeConfig, config_toml);
  if (!text || !*text) return std::nullopt;
  return parse_node_listen_address(**text);
}

std::string node_probe_host(const NodeListenAddress& address) {
  return address.bind.value_or("127.0.0.1");
}

}  // namespace korvel::settings
