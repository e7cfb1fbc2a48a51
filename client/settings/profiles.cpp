#include "client/settings/profiles.h"

#include "client/scope/command_ending.h"
#include "core/files/path_text.h"
#include "core/files/settings_lock.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/result/result_try.h"
#include "core/toml/toml_read.h"
#include "core/toml/toml_write.h"

namespace korvel::settings {

namespace {

using toml_io::toml_key;
using toml_io::toml_string;

// Appends `key = value` when the value could be written; returns the error otherwise.
Status<> append_line(std::string& out, std::string_view key, const Result<std::string>& value) {
  if (!value) return value.error();
  out.append(key).append(" = ").append(*value).append("\n");
  return Unit{};
}

Status<> append_profile(std::string& out, const std::string& name, const Profile& profile) {
  KORVEL_ASSIGN_OR_RETURN(const auto key, toml_io::toml_key(name));
  out += "[profiles." + key + "]\n";
  if (profile.host) {
    KORVEL_TRY(append_line(out, "host", toml_io::toml_string(*profile.host)));
  }
  if (profile.port) out += "port = " + std::to_string(*profile.port) + "\n";
  if (profile.token) {
    KORVEL_TRY(append_line(out, "token", toml_io::toml_string(*profile.token)));
  }
  if (profile.tls) out += std::string("tls = ") + (*profile.tls ? "true" : "false") + "\n";
  if (profile.nodes) {
    if (auto s = append_line(out, "nodes", toml_io::toml_string_array(*profile.nodes)); !s) {
      return s;
    }
  }
  return Unit{};
}

Result<Profile> read_profile(const toml::table& table, std::string_view where) {
  Profile profile;
  KORVEL_ASSIGN_OR_RETURN(profile.host, toml_io::read_string(table, "host", where));
  KORVEL_ASSIGN_OR_RETURN(profile.port, toml_io::read_u16(table, "port", where));
  KORVEL_ASSIGN_OR_RETURN(profile.token, toml_io::read_string(table, "token", where));
  KORVEL_ASSIGN_OR_RETURN(profile.tls, toml_io::read_bool(table, "tls", where));
  KORVEL_ASSIGN_OR_RETURN(profile.nodes, toml_io::read_string_array(table, "nodes", where));
  return profile;
}

}  // namespace

Result<std::string> profiles_to_toml(const Profiles& profiles) {
  std::string out;
  if (profiles.default_name) {
    if (auto s = append_line(out, "default", toml_io::toml_string(*profiles.default_name)); !s) {
      return s.error();
    }
  }
  if (profiles.profiles.empty()) {
    if (!out.empty()) out += "\n";
    out += "[profiles]\n";
  }
  for (const auto& [name, profile] : profiles.profiles) {
    if (!out.empty()) out += "\n";
    if (auto s = append_profile(out, name, profile); !s) return s.error();
  }
  return out;
}

Result<Profiles> parse_profiles_toml(std::string_view text) {
  KORVEL_ASSIGN_OR_RETURN(auto document, toml_io::parse_toml(text));
  Profiles profiles;
  KORVEL_ASSIGN_OR_RETURN(auto default_name, toml_io::read_string(document, "default", ""));
  profiles.default_name = std::move(default_name);
  KORVEL_ASSIGN_OR_RETURN(auto table, toml_io::read_table(document, "profiles", ""));
  if (table == nullptr) return profiles;
  for (const auto& [key, node] : *table) {
    const std::string where = toml_io::key_path("profiles", key.str());
    const toml::table* entry = node.as_table();
    if (entry == nullptr) return make_error("invalid type for `" + where + "`: expected a table");
    KORVEL_ASSIGN_OR_RETURN(auto profile, read_profile(*entry, where));
    profiles.profiles.emplace(std::string(key.str()), std::move(profile));
  }
  return profiles;
}

Result<Profiles> load_profiles(const std::filesystem::path& path) {
  auto text = files::read_store_text(files::stores::kCliProfiles, path);
  if (!text) return with_context("reading " + files::path_utf8(path), text.error().error);
  if (!*text) return Profiles{};
  auto profiles = parse_profiles_toml(**text);
  if (!profiles) return with_context("parsing " + files::path_utf8(path), profiles.error());
  return profiles;
}

Status<> save_profiles(const Profiles& profiles, const std::filesystem::path& path) {
  const auto text = profiles_to_toml(profiles);
  if (!text) return with_context("serializing profiles", text.error());
  auto written = files::write_store_text(files::stores::kCliProfiles, path, *text);
  if (!written && written.error().is_past_bound()) {
    return with_context("saving " + files::path_utf8(path), written.error().error);
  }
  if (!written) return std::move(written.error().error);
  return Unit{};
}

Status<> update_profiles(const std::filesystem::path& path,
                         const std::function<Status<>(Profiles&)>& change) {
  KORVEL_ASSIGN_OR_RETURN(auto lock,
                          files::lock_settings_folder(path.parent_path(), scope::pause_blocking));
  KORVEL_ASSIGN_OR_RETURN(auto profiles, load_profiles(path));
  KORVEL_TRY(change(profiles));
  return save_profiles(profiles, path);
}

Result<std::optional<Profile>> active_profile(const Profiles& profiles,
                                              std::optional<std::string_view> name) {
  if (name) {
    const auto found = profiles.profiles.find(std::string(*name));
    if (found == profiles.profiles.end()) return profile_not_found_with_hint(*name);
    return std::optional<Profile>(found->second);
  }
  if (profiles.default_name) {
    const auto found = profiles.profiles.find(*profiles.default_name);
    if (found != profiles.profiles.end()) return std::optional<Profile>(found->second);
  }
  return std::optional<Profile>();
}

Error profile_not_found_with_hint(std::string_view name) {
  return make_error("profile '" + std::string(name) +
                    "' not found - run `korvel profile list` to see saved profiles");
}

}  // namespace korvel::settings
