#include "app/stores/profiles.h"

#include <fmt/format.h>

#include "app/log/app_log.h"
#include "app/stores/profile_bounds.h"
#include "app/stores/store_calls.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "protocol/codec/entry.h"
#include "protocol/json/pretty_text.h"

namespace korvel::app {
namespace {

constexpr std::string_view kTarget = "korvel_app_lib::profiles";

const json::Value* member(const json::Value& object, std::string_view key) {
  if (object.kind() != json::Kind::Object) return nullptr;
  return object.as_object().find(key);
}

std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || v->kind() != json::Kind::String) return std::nullopt;
  return v->as_string();
}

bool bool_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v && v->kind() == json::Kind::Bool && v->as_bool();
}

std::optional<std::uint64_t> unsigned_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || v->kind() != json::Kind::U64) return std::nullopt;
  return v->as_u64();
}

std::vector<std::string> texts_of(const json::Value* v) {
  std::vector<std::string> out;
  if (!v || v->kind() != json::Kind::Array) return out;
  for (const json::Value& item : v->as_array()) {
    if (item.kind() == json::Kind::String) out.push_back(item.as_string());
  }
  return out;
}

NodeEntry plain_node(std::string address) {
  NodeEntry node;
  node.address = std::move(address);
  return node;
}

bool named_by_a_node(const std::vector<NodeEntry>& nodes, const std::string& address) {
  for (const NodeEntry& node : nodes) {
    if (node.address == address) return true;
    for (const std::string& other : node.addresses) {
      if (other == address) return true;
    }
  }
  return false;
}

// Each address of `addresses` that no node names yet, as a node of its own after the others.
void add_unnamed_addresses(std::vector<NodeEntry>& nodes, std::vector<std::string> addresses) {
  for (std::string& address : addresses) {
    if (!named_by_a_node(nodes, address)) nodes.push_back(plain_node(std::move(address)));
  }
}

}  // namespace

bool is_node_identity(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<NodeEntry> node_entry_from_json(const json::Value& value, AppLog* log) {
  auto address = text_member(value, "address");
  if (!address) return std::nullopt;
  NodeEntry node;
  node.address = std::move(*address);
  node.node_id = text_member(value, "node_id").value_or("");
  node.display_name = text_member(value, "display_name");
  node.addresses = texts_of(member(value, "addresses"));
  for (auto [key, slot] : {std::pair{"iroh_endpoint_id", &node.iroh_endpoint_id},
                           std::pair{"iroh_relay_url", &node.iroh_relay_url}}) {
    auto text = text_member(value, key);
    if (text && !text->empty()) *slot = std::move(*text);
  }
  auto identity = text_member(value, "identity");
  if (identity && !identity->empty() && is_node_identity(*identity)) {
    node.identity = std::move(*identity);
  } else {
    if (identity && !identity->empty() && log) {
      log->log(LogLevel::warn, kTarget, "profiles: dropping a malformed node identity pin");
    }
    if (node.iroh_endpoint_id && is_node_identity(*node.iroh_endpoint_id)) {
      node.identity = node.iroh_endpoint_id;
    }
  }
  return node;
}

std::optional<ConnectionProfile> connection_profile_from_json(const json::Value& value,
                                                              AppLog* log) {
  auto name = text_member(value, "name");
  auto token = text_member(value, "token");
  if (!name || !token) return std::nullopt;
  ConnectionProfile p;
  p.name = std::move(*name);
  p.token = std::move(*token);
  p.is_default = bool_member(value, "is_default");
  p.use_tls = bool_member(value, "use_tls");
  p.updated_at = unsigned_member(value, "updated_at").value_or(0);
  p.cluster_token = text_member(value, "cluster_token");
  p.team_access = text_member(value, "team_access");
  p.team_license_id = text_member(value, "team_license_id");
  p.plaintext_poll_hosts = texts_of(member(value, "plaintext_poll_hosts"));

  const json::Value* nodes = member(value, "nodes");
  const json::Value* addresses = member(value, "addresses");
  bool current = false;
  if (nodes && nodes->kind() == json::Kind::Array) {
    for (const json::Value& item : nodes->as_array()) {
      current = current || item.kind() == json::Kind::Object;
    }
  }
  if (current) {
    for (const json::Value& item : nodes->as_array()) {
      if (item.kind() != json::Kind::Object) continue;
      if (auto node = node_entry_from_json(item, log)) p.nodes.push_back(std::move(*node));
    }
    // A file that holds the older list beside the nodes loses none of its addresses.
    add_unnamed_addresses(p.nodes, texts_of(addresses));
  } else if (addresses && addresses->kind() == json::Kind::Array &&
             !addresses->as_array().empty()) {
    for (std::string& address : texts_of(addresses))
      p.nodes.push_back(plain_node(std::move(address)));
  } else {
    const std::string host = text_member(value, "host").value_or("127.0.0.1");
    const std::uint64_t port = unsigned_member(value, "port").value_or(product::kDefaultNodePort);
    const std::string first = fmt::format("{}:{}", host, port);
    p.nodes.push_back(plain_node(first));
    for (std::string& address : texts_of(nodes)) {
      if (address != first) p.nodes.push_back(plain_node(std::move(address)));
    }
  }
  return p;
}

namespace {

// The profiles of a text within the bounds (profile_bounds.h), or why it holds none: the reader's
// own words for a text that is no JSON (one cut short says where it ends), else that it is no list.
Result<std::vector<ConnectionProfile>, std::string> profile_list(std::string_view text,
                                                                 AppLog* log) {
  auto parsed = json::parse_value(text);
  if (!parsed) return parsed.error().to_string();
  if (parsed->kind() != json::Kind::Array) return std::string("not a JSON list");
  std::vector<ConnectionProfile> out;
  for (const json::Value& element : parsed->as_array()) {
    if (auto profile = connection_profile_from_json(element, log))
      out.push_back(std::move(*profile));
  }
  return out;
}

}  // namespace

std::vector<ConnectionProfile> profiles_from_text(std::string_view text, AppLog* log) {
  if (profiles_past_bounds(text)) return {};
  auto profiles = profile_list(text, log);
  if (!profiles) return {};
  return std::move(*profiles);
}

ProfilesFileRead read_profiles_file(const std::filesystem::path& path, AppLog* log) {
  // The file holds tokens: one that another account could have written is not taken.
  files::ReadNote note;
  auto text = files::read_store_text(files::stores::kDesktopProfiles, path, &note);
  if (note.made_private && log) {
    // Once: the file is private from now on, and no later read finds it open.
    log->log(LogLevel::warn, kTarget,
             "profiles: the saved profiles were readable by other accounts; their access is now "
             "this account's alone",
             {{"path", files::path_utf8(path)}});
  }
  if (note.left_readable && log) {
    log->log(LogLevel::warn, kTarget, "profiles: " + *note.left_readable,
             {{"path", files::path_utf8(path)}});
  }
  if (!text) {
    if (text.error().is_content()) {
      // Broken, too large or no regular file: an unreadable file of the user's, kept aside at
      // the next save. One another account holds is a refusal to tell of.
      std::optional<Error> refused;
      if (text.error().is_another_accounts()) refused = text.error().error;
      return {{}, true, std::nullopt, std::move(refused), text.error().error};
    }
    return {{}, false, text.error().error, text.error().error, std::nullopt};
  }
  if (!*text) return {};
  // A file past the bounds is the user's, kept as it stands (moved aside at the next save, which
  // then writes the list anew) and refused in words; it is not read into memory.
  if (auto past = profiles_past_bounds(**text)) {
    Error why{"the file is past what this program reads", {*past}};
    return {{}, true, std::nullopt, why, why};
  }
  auto profiles = profile_list(**text, log);
  if (!profiles) return {{}, true, std::nullopt, std::nullopt, Error{profiles.error()}};
  return {std::move(*profiles), false, std::nullopt, std::nullopt, std::nullopt};
}

std::string saved_profiles_not_read(const std::filesystem::path& path, const Error& why) {
  return fmt::format("the saved profiles {} were not read: {}", files::path_utf8(path),
                     why.full_text());
}

LoadedProfiles load_connection_profiles(const std::filesystem::path& path, AppLog* log) {
  ProfilesFileRead read = read_profiles_file(path, log);
  if (read.failure && log) {
    // The file stays as it is for the next start; the list is empty for this one.
    log->log(LogLevel::warn, kTarget, "profiles: the saved profiles could not be read",
             {{"error", read.failure->full_text()}, {"path", files::path_utf8(path)}});
  }
  if (read.unreadable && !read.refused && log) {
    // Kept as it is for the user, and moved aside at the next save: said once, at the start.
    log->log(LogLevel::warn, kTarget, "ignoring unreadable profiles file",
             {{"error", read.damage ? read.damage->full_text() : std::string()},
              {"path", files::path_utf8(path)}});
  }
  LoadedProfiles loaded{std::move(read.profiles), std::nullopt};
  if (read.refused) {
    loaded.not_read = saved_profiles_not_read(path, *read.refused);
  }
  return loaded;
}

std::string profiles_text(const std::vector<ConnectionProfile>& profiles, bool pretty) {
  std::string compact = "[";
  for (const ConnectionProfile& p : profiles) {
    if (compact.size() > 1) compact += ',';
    codec::append_json_text(compact, p);
  }
  compact += ']';
  return pretty ? json::reindent_pretty(compact) : compact;
}

namespace {

Error save_failed(const std::filesystem::path& path, const std::string& cause) {
  return Error{fmt::format("failed to save profiles to {}: {}", files::path_utf8(path), cause)};
}

Status<> write_profiles_text(const std::filesystem::path& path, std::string_view text,
                             files::StoreFound found = files::StoreFound::readable) {
  auto written = files::write_store_text(files::stores::kDesktopProfiles, path, text, found);
  if (!written && written.error().kind == files::StoreWriteError::Kind::moving_aside) {
    return save_failed(path, "the file there cannot be read and could not be moved aside: " +
                                 written.error().error.full_text());
  }
  if (!written) return save_failed(path, written.error().error.full_text());
  return Unit{};
}

}  // namespace

Status<> write_profiles_file(const std::filesystem::path& path,
                             const std::vector<ConnectionProfile>& profiles) {
  return write_profiles_text(path, profiles_text(profiles, true));
}

Result<std::vector<ConnectionProfile>> update_profiles_file(
    WaitingCommandScope& scope, NamedPathCalls& calls, const std::filesystem::path& path,
    ProfilesChange change, StoreFolderTurns& turns, const ProfilesWritten& written) {
  using Profiles = std::vector<ConnectionProfile>;
  struct Written {
    Profiles list;
    std::optional<StoreFileStamp> stamp;
  };
  auto changed = change_in_store_folder<Written>(
      scope, calls, turns, path,
      [path, change = std::move(change)]() -> Result<Written> {
        // No log on the call's thread, which may outlive it: the start's load told of the pins
        // this read drops.
        ProfilesFileRead read = read_profiles_file(path, nullptr);
        if (read.failure) return save_failed(path, read.failure->full_text());
        KORVEL_TRY(change(read.profiles));
        // A list its next read would refuse is never written.
        std::string text = profiles_text(read.profiles, true);
        if (auto past = profiles_past_bounds(text)) {
          return save_failed(path, "the new list is past what this program reads: " + *past +
                                       "; nothing was written");
        }
        // An unreadable file is kept for the user to look at; when it cannot be moved, nothing
        // is written over it.
        KORVEL_TRY(write_profiles_text(
            path, text,
            read.unreadable ? files::StoreFound::unreadable : files::StoreFound::readable));
        // Still under the folder's lock: the stamp is this write's.
        auto stamp = store_file_stamp(path);
        return Written{std::move(read.profiles), stamp ? std::optional(*stamp) : std::nullopt};
      },
      [&](const Written& done) {
        if (written) written(done.list, done.stamp);
      });
  if (!changed) return save_failed(path, changed.error().full_text());
  if (!*changed) return std::move(*changed).error();
  return std::move((*changed)->list);
}

void move_legacy_addresses(ConnectionProfile& profile) {
  add_unnamed_addresses(profile.nodes, std::move(profile.addresses));
  profile.addresses.clear();
}

}  // namespace korvel::app
