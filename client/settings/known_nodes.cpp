#include "client/settings/known_nodes.h"

#include "client/scope/command_ending.h"
#include "core/files/path_text.h"
#include "core/files/settings_lock.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/result/result_try.h"
#include "core/toml/toml_read.h"
#include "core/toml/toml_write.h"
#include "core/utc_time.h"

namespace korvel::settings {

namespace {

Status<> append_entry(std::string& out, const std::string& key, const KnownNode& node) {
  // An address key always holds ":", so it is always quoted.
  KORVEL_ASSIGN_OR_RETURN(const auto quoted_key, toml_io::toml_string(key));
  KORVEL_ASSIGN_OR_RETURN(const auto identity, toml_io::toml_string(node.identity));
  KORVEL_ASSIGN_OR_RETURN(const auto verified_at, toml_io::toml_string(node.verified_at));
  out += "[nodes." + quoted_key + "]\n";
  out += "identity = " + identity + "\n";
  if (node.node_id && !node.node_id->empty()) {
    KORVEL_ASSIGN_OR_RETURN(const auto node_id, toml_io::toml_string(*node.node_id));
    out += "node_id = " + node_id + "\n";
  }
  out += "verified_at = " + verified_at + "\n";
  return Unit{};
}

Result<KnownNode> read_entry(const toml::table& table, std::string_view where) {
  KORVEL_ASSIGN_OR_RETURN(auto identity, toml_io::read_string(table, "identity", where));
  KORVEL_ASSIGN_OR_RETURN(auto node_id, toml_io::read_string(table, "node_id", where));
  KORVEL_ASSIGN_OR_RETURN(auto verified_at, toml_io::read_string(table, "verified_at", where));
  if (!identity) return make_error("missing field `identity` in `" + std::string(where) + "`");
  if (!verified_at) {
    return make_error("missing field `verified_at` in `" + std::string(where) + "`");
  }
  return KnownNode{std::move(*identity), std::move(node_id), std::move(*verified_at)};
}

}  // namespace

Result<std::string> known_nodes_to_toml(const KnownNodes& known) {
  if (known.nodes.empty()) return std::string("[nodes]\n");
  std::string out;
  for (const auto& [key, node] : known.nodes) {
    if (!out.empty()) out += "\n";
    if (auto s = append_entry(out, key, node); !s) return s.error();
  }
  return out;
}

Result<KnownNodes> parse_known_nodes_toml(std::string_view text) {
  KORVEL_ASSIGN_OR_RETURN(auto document, toml_io::parse_toml(text));
  KnownNodes known;
  KORVEL_ASSIGN_OR_RETURN(auto table, toml_io::read_table(document, "nodes", ""));
  if (table == nullptr) return known;
  for (const auto& [key, node] : *table) {
    const std::string where = toml_io::key_path("nodes", key.str());
    const toml::table* entry = node.as_table();
    if (entry == nullptr) return make_error("invalid type for `" + where + "`: expected a table");
    KORVEL_ASSIGN_OR_RETURN(auto read, read_entry(*entry, where));
    known.nodes.emplace(std::string(key.str()), std::move(read));
  }
  return known;
}

Result<KnownNodes> load_known_nodes(const std::filesystem::path& path) {
  auto text = files::read_store_text(files::stores::kCliKnownNodes, path);
  if (!text) return with_context("reading " + files::path_utf8(path), text.error().error);
  if (!*text) return KnownNodes{};
  auto known = parse_known_nodes_toml(**text);
  if (!known) return with_context("parsing " + files::path_utf8(path), known.error());
  return known;
}

Status<> save_known_nodes(const KnownNodes& known, const std::filesystem::path& path) {
  const auto text = known_nodes_to_toml(known);
  if (!text) return with_context("serializing known nodes", text.error());
  auto written = files::write_store_text(files::stores::kCliKnownNodes, path, *text);
  if (!written && written.error().is_past_bound()) {
    return with_context("saving " + files::path_utf8(path), written.error().error);
  }
  if (!written) return std::move(written.error().error);
  return Unit{};
}

Result<std::optional<identity::NodeKey>> known_node_identity_for_address(
    const KnownNodes& known, const std::filesystem::path& path, std::string_view key) {
  const auto found = known.nodes.find(std::string(key));
  if (found == known.nodes.end()) return std::optional<identity::NodeKey>();
  auto parsed = identity::parse_node_identity_hex(found->second.identity);
  if (!parsed) {
    const std::string key_text(key);
    return make_error(files::path_utf8(path) + " holds an invalid identity for " + key_text +
                      "; fix it or run `korvel identity forget " + key_text +
                      "`: " + parsed.error().message);
  }
  return std::optional<identity::NodeKey>(*parsed);
}

Result<RecordOutcome> record_known_node(const std::filesystem::path& path, std::string_view key,
                                        const identity::NodeKey& identity,
                                        std::optional<std::string_view> node_id,
                                        std::chrono::system_clock::time_point verified_at) {
  // Connections made at once each record their node: under the lock none drops another's.
  KORVEL_ASSIGN_OR_RETURN(auto lock,
                          files::lock_settings_folder(path.parent_path(), scope::pause_blocking));
  KORVEL_ASSIGN_OR_RETURN(auto known, load_known_nodes(path));
  KnownNode entry{identity::encode_identity_hex(identity), std::nullopt,
                  format_rfc3339_utc(verified_at)};
  if (node_id && !node_id->empty()) entry.node_id = std::string(*node_id);

  RecordOutcome outcome;
  auto& slot = known.nodes[std::string(key)];
  if (!slot.identity.empty() && slot.identity != entry.identity) {
    outcome.replaced_identity = slot.identity;
  }
  slot = std::move(entry);
  if (auto saved = save_known_nodes(known, path); !saved) return saved.error();
  return outcome;
}

Result<RecordOutcome> record_known_node(const std::filesystem::path& path, std::string_view key,
                                        const identity::NodeKey& identity,
                                        std::optional<std::string_view> node_id) {
  return record_known_node(path, key, identity, node_id, std::chrono::system_clock::now());
}

std::string record_failure_warning(std::string_view address, const Error& error) {
  return "warning: could not record the identity of " + std::string(address) + ": " +
         error.full_text();
}

}  // namespace korvel::settings
