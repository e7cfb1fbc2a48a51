/*
 * Keeps earlier texts of the config file in a folder beside it and brings them back on request.
 * Recording seals the text that is about to be replaced, claims a file name, writes a metadata
 * file and a text file under that name, and then prunes old versions. Listing pairs the two halves
 * again, clears away what interrupted runs left, and sorts newest first; finding and pruning both
 * build on that list. Restoring merges a version with the current config so that some values stay
 * as they are now. The folder is the only shared state, so the order in which the two files are
 * written and removed matters.
 */
#include "client/history/config_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/owner_only_file.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"
#include "core/toml/toml_read.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::config_history {

namespace fs = std::filesystem;

namespace {

// A version has to pass both limits to stay: it must be among the newest 100 and within the age
// below.
constexpr std::size_t kKeptVersions = 100;
constexpr std::int64_t kKeptMilliseconds = 15552000000;  // 180 days
constexpr int kMaxPerMillisecond = 1000;
constexpr std::size_t kSummaryKeys = 6;

void warn_if(const WarningSink& warn, std::string_view message, const fs::path& path,
             std::string_view error) {
  if (warn) warn(message, path, error);
}

// Types are compared before values, so an integer 1 replaced by a float 1.0 counts as a change.
// Tables and arrays are compared with all they contain.
bool same_node(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  return a.visit([&b](const auto& left) {
    using Node = std::decay_t<decltype(left)>;
    const auto* right = b.as<Node>();
    return right != nullptr && left == *right;
  });
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    // For the last key `dot` is npos, and substr cuts the oversized length at the end of the path.
    // "cluster.node_id" gives two keys, and an empty path gives one empty key.
    keys.emplace_back(path.substr(start, dot - start));
    if (dot == std::string_view::npos) return keys;
    start = dot + 1;
  }
}

// "+"-signed or plain decimal digits that fit, below the array's length.
std::optional<std::size_t> array_index(std::string_view key, std::size_t length) {
  if (key.starts_with('+')) key.remove_prefix(1);
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the multiplication below cannot
  // overflow there. "+3" and "03" both mean index 3.
  if (key.empty() || key.size() > 18) return std::nullopt;
  std::size_t index = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  if (index >= length) return std::nullopt;
  return index;
}

// Null in gives null out, so callers can follow a whole path and test once at the end. A plain
// value has no children and also gives null.
toml::node* step(toml::node* node, std::string_view key) {
  if (node == nullptr) return nullptr;
  if (auto* table = node->as_table()) return table->get(key);
  if (auto* array = node->as_array()) {
    const auto index = array_index(key, array->size());
    return index ? array->get(*index) : nullptr;
  }
  return nullptr;
}

const toml::node* value_at(toml::table& document, std::string_view path) {
  toml::node* node = &document;
  for (const auto& key : split_path(path)) node = step(node, key);
  return node;
}

// Puts `value` (or, when absent, nothing) at the path; a path that cannot be followed changes
// nothing, and neither does an array as the last container.
void set_value_at(toml::table& document, std::string_view path, const toml::node* value) {
  const auto keys = split_path(path);
  toml::node* node = &document;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) node = step(node, keys[i]);
  if (node == nullptr) return;
  auto* table = node->as_table();
  if (table == nullptr) return;
  if (value == nullptr) {
    table->erase(keys.back());
  } else {
    assign_node(*table, keys.back(), *value);
  }
}

void copy_current_value(toml::table& restored, toml::table& current, std::string_view path) {
  const toml::node* value = value_at(current, path);
  // A value the current config lacks is removed from the restored one too, so a restore does not
  // bring back, say, a token that has since been taken out.
  if (value == nullptr) {
    set_value_at(restored, path, nullptr);
    return;
  }
  // A copy, so the current document's node is not shared with the restored one.
  toml::table holder;
  assign_node(holder, "v", *value);
  set_value_at(restored, path, holder.get("v"));
}

std::string changed_key(const std::vector<std::string>& path) {
  if (path.empty()) return "(whole file)";
  std::string out;
  bool secret = false;
  for (const auto& key : path) {
    out += (out.empty() ? "" : ".") + key;
    secret |= is_secret_config_key(key);
  }
  return secret ? out + " (secret)" : out;
}

// Collects names of changed keys, not their values. It descends only where both sides are tables,
// stops at a secret key, and goes at most three keys deep: a change at a.b.c.d is reported as
// "a.b.c". `path` is shared by the recursion, so each push needs its pop.
void compare_nodes(const toml::node* before, const toml::node* after,
                   std::vector<std::string>& path, std::vector<std::string>& changed) {
  if (before != nullptr && after != nullptr && same_node(*before, *after)) return;
  const auto* left = before ? before->as_table() : nullptr;
  const auto* right = after ? after->as_table() : nullptr;
  if (left != nullptr && right != nullptr && path.size() < 3 &&
      (path.empty() || !is_secret_config_key(path.back()))) {
    std::set<std::string> keys;
    for (auto&& [key, value] : *left) keys.insert(std::string(key.str()));
    for (auto&& [key, value] : *right) keys.insert(std::string(key.str()));
    for (const auto& key : keys) {
      path.push_back(key);
      const toml::node* l = left->get(key);
      const toml::node* r = right->get(key);
      // A key present on one side only is reported by its own name, without listing what is under
      // it.
      if (l != nullptr && r != nullptr) {
        compare_nodes(l, r, path, changed);
      } else {
        changed.push_back(changed_key(path));
      }
      path.pop_back();
    }
    return;
  }
  changed.push_back(changed_key(path));
}

Status<> remove_if_present(const fs::path& path) {
  return files::remove_named_file(path, files::uses::kNodeStateFolder);
}

// A version file whose other half is missing is one a run that ended halfway left (earlier
// releases wrote the text first, this one writes the metadata first), or one still being written
// when it is young: past this age it is removed, neither listed nor warned of again.
constexpr auto kUnfinishedVersionAge = std::chrono::minutes(5);

bool sweep_if_unfinished(const fs::directory_entry& entry) {
  std::error_code unread;
  const auto changed = entry.last_write_time(unread);
  // An unreadable time counts as young, as does one ahead of the clock, so the file stays when in
  // doubt. True means the file was removed; a failed removal gives false, and the caller goes on
  // as if nothing was swept.
  if (unread || fs::file_time_type::clock::now() - changed < kUnfinishedVersionAge) return false;
  return static_cast<bool>(remove_if_present(entry.path()));
}

// "{at_ms}-{n}" for the first n whose metadata file this call could make: runs recording in the
// same millisecond each take a name of their own, and none writes over another's version.
Result<std::string> take_version_name(const files::Folder& folder, std::int64_t at_ms) {
  for (int n = 0; n <= kMaxPerMillisecond; ++n) {
    const std::string candidate = fmt::format("{}-{}", at_ms, n);
    KORVEL_ASSIGN_OR_RETURN(const auto name, files::Name::of(candidate + ".json"));
    // Creating the metadata file is what claims the name. If 5000-0.json is already there, the
    // next try is 5000-1. The caller then has to write over the claimed file or remove it.
    auto made = folder.open_file(name, files::uses::kConfigVersionTaken);
    if (made) return candidate;
    // Tells a name already taken from a real failure: when no such file exists, the open failed
    // for another reason, and trying further numbers would only hide it.
    KORVEL_ASSIGN_OR_RETURN(const auto held, folder.status_of(name));
    if (!held) return std::move(made).error();
  }
  return make_error("too many config versions in one millisecond");
}

}  // namespace

// This spelling is stored in the metadata and matched again by version_meta_from_json, so changing
// a tag would make versions already on disk unreadable.
std::string_view version_action_tag(VersionAction action) {
  switch (action) {
    case VersionAction::updated:
      return "updated";
    case VersionAction::restored:
      return "restored";
    case VersionAction::pre_update:
      return "pre_update";
  }
  return "updated";
}

std::string_view version_action_name(VersionAction action) {
  switch (action) {
    case VersionAction::updated:
      return "Updated";
    case VersionAction::restored:
      return "Restored";
    case VersionAction::pre_update:
      return "PreUpdate";
  }
  return "Updated";
}

Result<VersionMeta> version_meta_from_json(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return Error{parsed.error().to_string()};
  if (parsed->kind() != json::Kind::Object)
    return make_error("invalid type: expected struct VersionMeta");
  const json::Object& object = parsed->as_object();
  VersionMeta meta;
  // All four strings are required, and the first one missing or of another type ends the read with
  // an error. Fields not asked for are ignored.
  for (auto [key, into] : {std::pair<std::string_view, std::string*>{"id", &meta.id},
                           {"actor", &meta.actor},
                           {"reason", &meta.reason},
                           {"summary", &meta.summary}}) {
    const json::Value* value = object.find(key);
    if (value == nullptr) return make_error(fmt::format("missing field `{}`", key));
    if (value->kind() != json::Kind::String) {
      return make_error(fmt::format("invalid type for `{}`: expected a string", key));
    }
    *into = value->as_string();
  }
  const json::Value* at = object.find("at");
  if (at == nullptr) return make_error("missing field `at`");
  // The parser may hand over a whole number as signed or unsigned. An unsigned one above INT64_MAX
  // is refused, since the cast would turn it into a different time.
  if (at->kind() == json::Kind::I64) {
    meta.at = at->as_i64();
  } else if (at->kind() == json::Kind::U64 &&
             at->as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    meta.at = static_cast<std::int64_t>(at->as_u64());
  } else {
    return make_error("invalid value for `at`: expected i64");
  }
  const json::Value* action = object.find("action");
  if (action == nullptr) return make_error("missing field `action`");
  std::string tag;
  // The action may be a plain string or an object with a single member, such as {"updated": null};
  // in the second form the key is the tag and its value is ignored.
  if (action->kind() == json::Kind::String) {
    tag = action->as_string();
  } else if (action->kind() == json::Kind::Object && action->as_object().size() == 1) {
    tag = action->as_object().members().front().key;
  } else {
    return make_error("invalid type for `action`: expected a string");
  }
  bool known = false;
  for (auto candidate :
       {VersionAction::updated, VersionAction::restored, VersionAction::pre_update}) {
    if (version_action_tag(candidate) == tag) {
      meta.action = candidate;
      known = true;
    }
  }
  if (!known) {
    return make_error(fmt::format(
        "unknown variant `{}`, expected one of `updated`, `restored`, `pre_update`", tag));
  }
  return meta;
}

std::string version_meta_to_json(const VersionMeta& meta) {
  std::string out = "{\n";
  const auto text_line = [&out](std::string_view key, std::string_view value, bool last) {
    out += "  ";
    json::append_string(out, key);
    out += ": ";
    json::append_string(out, value);
    out += last ? "\n" : ",\n";
  };
  text_line("id", meta.id, false);
  out += fmt::format("  \"at\": {},\n", meta.at);
  text_line("action", version_action_tag(meta.action), false);
  text_line("actor", meta.actor, false);
  text_line("reason", meta.reason, false);
  text_line("summary", meta.summary, true);
  return out + "}";
}

fs::path history_dir_for(const fs::path& config) {
  const fs::path parent = config.parent_path();
  return parent.empty() ? fs::path("config-history") : parent / "config-history";
}

// Stores the text from before the change, so restoring the version undoes it. None is returned
// when there is nothing to record: `before` is blank, or the text did not change. A pre_update
// snapshot is recorded even when both texts are equal.
Result<std::optional<std::string>> record_config_version(
    const fs::path& config, std::string_view before, std::string_view after,
    const ConfigChange& change, const HistoryKeys& keys, std::int64_t at_ms,
    const FileWriter& write, const WarningSink& warn) {
  if (trim_white_space(before).empty()) return std::optional<std::string>{};
  if (change.action != VersionAction::pre_update && before == after) {
    return std::optional<std::string>{};
  }
  const fs::path dir = history_dir_for(config);
  if (auto made = files::Folder::open(dir, files::uses::kNodeStateFolderMade); !made) {
    return std::move(made).error();
  }
  // Sealing comes before a name is taken, so a failure here leaves no claimed metadata file
  // behind.
  KORVEL_ASSIGN_OR_RETURN(auto sealed, seal_config_text(before, keys));
  std::string summary;
  if (change.action == VersionAction::pre_update) {
    summary = change.reason.empty() ? "snapshot" : change.reason;
  } else {
    // Works on the plain texts, not the sealed one. The result goes into the metadata unsealed,
    // which is acceptable because it names keys without their values.
    summary = summarize_config_change(before, after);
  }
  KORVEL_ASSIGN_OR_RETURN(const auto folder,
                          files::Folder::open(dir, files::uses::kNodeStateFolder));
  KORVEL_ASSIGN_OR_RETURN(const std::string file_id, take_version_name(folder, at_ms));
  const VersionMeta meta{
      crypto::random_uuid_text(), at_ms, change.action, change.actor, change.reason, summary};
  // The metadata before the text: a run killed between the two leaves a version that is not
  // listed (only a text is), and that a later listing sweeps once it is old.
  Status<> written = write(dir / (file_id + ".json"), version_meta_to_json(meta));
  if (written) written = write(dir / (file_id + ".toml"), sealed);
  // The metadata file has existed since the name was claimed, even if the first write failed, so
  // it is removed here instead of waiting for a later sweep. The caller gets the write's error,
  // not the removal's.
  if (!written) {
    (void)remove_if_present(dir / (file_id + ".json"));
    return std::move(written).error();
  }
  prune_config_versions(dir, at_ms, warn, file_id);
  return std::optional<std::string>(file_id);
}

Result<RestoredConfig> restore_config_text(std::string_view version_text, std::string_view current,
                                           const std::optional<HistoryKeys>& keys,
                                           bool include_auth_tokens) {
  auto restored = toml_io::parse_toml(version_text);
  if (!restored) return with_context("parsing the version", restored.error());
  auto now = toml_io::parse_toml(current);
  if (!now) return with_context("parsing the current config", now.error());
  RestoredConfig out;
  // Sealed values must be opened before anything is copied over them. The paths returned here take
  // their current value instead, and the caller can report them; the node id and tokens kept below
  // are not added to that list.
  out.kept_current = open_sealed_values(*restored, keys);
  for (const auto& path : out.kept_current) copy_current_value(*restored, *now, path);
  // The node id stays current on every restore, whatever include_auth_tokens says, so going back
  // to an older text does not change the id of a node whose config has one now.
  copy_current_value(*restored, *now, "cluster.node_id");
  if (!include_auth_tokens) {
    copy_current_value(*restored, *now, "token");
    copy_current_value(*restored, *now, "cluster.cluster_token");
  }
  out.text = toml_text(*restored);
  return out;
}

std::vector<ConfigVersion> list_config_versions_in_dir(const fs::path& dir,
                                                       const WarningSink& warn) {
  std::vector<ConfigVersion> versions;
  std::error_code missing;
  // Tested before the folder is judged, so a node that has recorded nothing yet gets an empty list
  // without a warning.
  if (fs::symlink_status(dir, missing).type() == fs::file_type::not_found) return versions;
  // Judged as the node's own folder before anything in it is listed: never a link, this
  // account's or root's, and in folders nobody else may change.
  if (auto checked = files::Folder::open(dir, files::uses::kNodeStateFolder); !checked) {
    warn_if(warn, "config history: not used", dir, checked.error().full_text());
    return versions;
  }
  std::error_code failed;
  fs::directory_iterator entries(dir, failed);
  if (failed) return versions;
  for (const auto& entry : entries) {
    const fs::path path = entry.path();
    if (path.extension() == ".tmp") {
      // "{version}.{pid}.tmp" of a write killed before its rename, whose version has no file.
      fs::path target = path;
      // Each call strips one extension: "5000-0.77.tmp" becomes "5000-0.77" and then "5000-0", the
      // name whose leftovers are to be removed.
      target.replace_extension();
      target.replace_extension();
      files::remove_temporaries(target, files::TemporariesOf::ended_runs);
      continue;
    }
    std::error_code kind;
    if (!entry.is_regular_file(kind)) continue;
    // Versions are listed by their text file alone, so each appears once. A metadata file is
    // looked at only to see whether its text is missing.
    if (path.extension() == ".json") {
      fs::path text_path = path;
      text_path.replace_extension(".toml");
      std::error_code missing;
      if (fs::symlink_status(text_path, missing).type() == fs::file_type::not_found) {
        sweep_if_unfinished(entry);
      }
      continue;
    }
    if (path.extension() != ".toml") continue;
    const std::string name = files::path_utf8(path.stem());
    if (!is_valid_utf8(name)) continue;
    fs::path meta_path = path;
    meta_path.replace_extension(".json");
    auto text = files::read_store_text(files::stores::kConfigVersionMeta, meta_path);
    // No value inside a successful read means the metadata file is absent. An old text is then
    // removed without a word; a young one falls through to the warning and stays out of this
    // listing. A file that exists but cannot be read is never swept.
    if (text && !*text && sweep_if_unfinished(entry)) continue;
    if (!text || !*text) {
      warn_if(warn, "config history: unreadable version metadata", meta_path,
              text ? "No such file or directory (os error 2)" : text.error().error.full_text());
      continue;
    }
    auto meta = version_meta_from_json(**text);
    if (!meta) {
      warn_if(warn, "config history: unreadable version metadata", meta_path,
              meta.error().full_text());
      continue;
    }
    versions.push_back({name, std::move(*meta), path});
  }
  // Pruning counts positions in this order, so newest must come first. Equal times fall back to
  // the name, which puts 5000-1 before 5000-0 however the folder was read.
  std::sort(versions.begin(), versions.end(), [](const ConfigVersion& a, const ConfigVersion& b) {
    if (a.meta.at != b.meta.at) return a.meta.at > b.meta.at;
    return a.name > b.name;
  });
  return versions;
}

std::vector<ConfigVersion> list_config_versions(const fs::path& config, const WarningSink& warn) {
  return list_config_versions_in_dir(history_dir_for(config), warn);
}

std::optional<ConfigVersion> find_config_version(const fs::path& config, std::string_view wanted,
                                                 const WarningSink& warn) {
  // Either the file name or the id in the metadata will do. The list is a temporary of this loop,
  // so the match can be moved out.
  for (auto& version : list_config_versions(config, warn)) {
    if (version.name == wanted || version.meta.id == wanted) return std::move(version);
  }
  return std::nullopt;
}

void prune_config_versions(const fs::path& dir, std::int64_t now_ms, const WarningSink& warn,
                           std::string_view just_recorded) {
  const auto versions = list_config_versions_in_dir(dir, warn);
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const auto& version = versions[i];
    // The version just written holds the text the change replaced, whatever the clock said.
    if (version.name == just_recorded) continue;
    // `i` is the rank from the newest. The version at rank 100 goes even if it is an hour old, and
    // one at rank 5 goes once it is more than 180 days old; exactly 180 days is still kept.
    if (i < kKeptVersions && version.meta.at >= now_ms - kKeptMilliseconds) continue;
    fs::path meta_path = version.path;
    meta_path.replace_extension(".json");
    // The text goes first: if the run stops between the two, what remains is metadata without
    // text, which a later listing sweeps once it is old enough.
    for (const fs::path& file : {version.path, meta_path}) {
      if (auto removed = remove_if_present(file); !removed) {
        warn_if(warn, "config history: prune failed", file, removed.error().full_text());
      }
    }
  }
}

std::string summarize_config_change(std::string_view before, std::string_view after) {
  auto left = toml_io::parse_toml(before);
  auto right = toml_io::parse_toml(after);
  // A text that does not parse still gets a summary instead of an error, so a broken config can be
  // recorded like any other.
  if (!left || !right) return "unparsable config";
  std::vector<std::string> path;
  std::vector<std::string> changed;
  compare_nodes(&*left, &*right, path, changed);
  if (changed.empty()) return "formatting only";
  std::string out;
  // At most six names are written out; with eight changes the rest become " +2 more".
  for (std::size_t i = 0; i < std::min(changed.size(), kSummaryKeys); ++i) {
    out += (i == 0 ? "" : ", ") + changed[i];
  }
  if (changed.size() > kSummaryKeys) out += fmt::format(" +{} more", changed.size() - kSummaryKeys);
  return out;
}

Result<fs::path> config_data_dir(const fs::path& config) {
  if (config.empty() || config == config.root_path()) {
    return make_error("--config path has no parent directory");
  }
  // A folder named config, in any ASCII case, is stepped over: /srv/app/Config/a.toml gives
  // /srv/app/data, while /srv/app/a.toml gives the same. A relative config/a.toml has no parent to
  // step to and gives config/data.
  fs::path folder = config.parent_path();
  std::string name = files::path_utf8(folder.filename());
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
  });
  if (name == "config" && folder.has_parent_path() && folder.parent_path() != folder) {
    folder = folder.parent_path();
  }
  return folder.empty() ? fs::path("data") : folder / "data";
}

std::vector<PreUpdateDatabase> list_pre_update_databases(const fs::path& dir) {
  std::vector<PreUpdateDatabase> copies;
  std::error_code failed;
  fs::directory_iterator entries(dir, failed);
  if (failed) return copies;
  for (const auto& entry : entries) {
    const fs::path path = entry.path();
    // The whole extension must match, so SQLite's side files such as "1.2.sqlite3-wal" are passed
    // over. Only the last extension is dropped for the version: "1.2.sqlite3" gives "1.2".
    if (path.extension() != ".sqlite3") continue;
    const std::string version = files::path_utf8(path.stem());
    if (!is_valid_utf8(version)) continue;
    std::error_code time_failed;
    // When the time cannot be read, the call returns the smallest file time, so the copy is still
    // listed but sorts last.
    const auto modified = fs::last_write_time(path, time_failed);
    copies.push_back({version, path, modified});
  }
  std::sort(copies.begin(), copies.end(),
            [](const PreUpdateDatabase& a, const PreUpdateDatabase& b) {
              return a.modified > b.modified;
            });
  return copies;
}

}  // namespace korvel::config_history
