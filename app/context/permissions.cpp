#include "app/context/permissions.h"

#include "app/context/permission_data.h"

namespace korvel::app {
namespace {

std::string stem(std::string_view command) {
  std::string out(command);
  for (char& ch : out) {
    if (ch == '_') ch = '-';
  }
  return out;
}

std::vector<std::string> strings(std::span<const std::string_view> items) {
  return {items.begin(), items.end()};
}

Manifest build_manifest(const ManifestDecl& decl) {
  Manifest m;
  if (decl.has_default_set) m.default_set = PermissionSet{"default", strings(decl.default_members)};
  for (std::string_view command : decl.commands) {
    const std::string s = stem(command);
    m.permissions.emplace("allow-" + s, Permission{"allow-" + s, {std::string(command)}, {}, {}});
    m.permissions.emplace("deny-" + s, Permission{"deny-" + s, {}, {std::string(command)}, {}});
  }
  for (const ExtraPermission& extra : decl.extra) {
    Permission p{std::string(extra.identifier), strings(extra.allow), strings(extra.deny), {}};
    if (!extra.allow_scope.empty()) p.allow_scope = strings(extra.allow_scope);
    m.permissions.emplace(p.identifier, std::move(p));
  }
  return m;
}

class Resolver {
 public:
  Resolver(PermissionAuthority& authority, const std::vector<std::string>& windows)
      : authority_(authority), windows_(windows) {}

  // A reference "manifest:identifier"; "default" names the manifest's default set.
  void grant(std::string_view reference) {
    const auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) return;
    grant_in(std::string(reference.substr(0, colon)), reference.substr(colon + 1));
  }

 private:
  void grant_in(const std::string& manifest_key, std::string_view identifier) {
    auto manifest = authority_.manifests.find(manifest_key);
    if (manifest == authority_.manifests.end()) return;
    if (identifier == "default") {
      if (!manifest->second.default_set) return;
      for (const std::string& member : manifest->second.default_set->members) {
        if (member.find(':') != std::string::npos) {
          grant(member);
        } else {
          grant_in(manifest_key, member);
        }
      }
      return;
    }
    auto permission = manifest->second.permissions.find(std::string(identifier));
    if (permission == manifest->second.permissions.end()) return;
    for (const std::string& command : permission->second.allow) {
      add(authority_.commands, command_key(manifest_key, command));
    }
    for (const std::string& command : permission->second.deny) {
      add(authority_.denied, command_key(manifest_key, command));
    }
  }

  void add(std::map<std::string, std::vector<Grant>>& table, const std::string& key) {
    Grant g;
    for (const std::string& w : windows_) g.windows.emplace_back(w);
    table[key].push_back(std::move(g));
  }

  PermissionAuthority& authority_;
  const std::vector<std::string>& windows_;
};

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: linear enough for labels and addresses.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool WindowPattern::matches(std::string_view label) const {
  return glob_matches(pattern_, label);
}

std::string command_key(std::string_view plugin_key, std::string_view command) {
  if (plugin_key.starts_with("core:")) plugin_key.remove_prefix(5);
  return "plugin:" + std::string(plugin_key) + "|" + std::string(command);
}

Status<> PermissionAuthority::check(std::string_view command, std::string_view window,
                                    CallOrigin origin) const {
  const std::string key(command);
  const bool plugin = command.starts_with("plugin:");
  if (plugin && denied.contains(key)) {
    return Error{"Command " + key + " not allowed by ACL"};
  }
  if (!plugin && origin == CallOrigin::local && !check_app_commands) return Unit{};
  if (auto row = commands.find(key); row != commands.end()) {
    for (const Grant& g : row->second) {
      if (g.origin != origin) continue;
      for (const WindowPattern& w : g.windows) {
        if (w.matches(window)) return Unit{};
      }
    }
  }
  return Error{"Command " + key + " not allowed by ACL"};
}

Status<> PermissionAuthority::check_open_url(std::string_view url,
                                             const std::optional<std::string>& with) const {
  auto refused = [&] {
    std::string text = "Not allowed to open url " + std::string(url);
    if (with) text += " with " + *with;
    return Error{text};
  };
  auto scope = global_scopes.find("opener");
  if (scope == global_scopes.end()) return refused();
  // A value names no program, so a call that names one matches none.
  for (const std::string& pattern : scope->second.deny) {
    if (!with && glob_matches(pattern, url)) return refused();
  }
  if (with) return refused();
  for (const std::string& pattern : scope->second.allow) {
    if (glob_matches(pattern, url)) return Unit{};
  }
  return refused();
}

PermissionAuthority build_permission_authority() {
  PermissionAuthority authority;
  for (const ManifestDecl& decl : manifest_declarations()) {
    authority.manifests.emplace(std::string(decl.key), build_manifest(decl));
  }
  for (const CapabilityDecl& cap : capability_declarations()) {
    const std::vector<std::string> windows = strings(cap.windows);
    Resolver resolver(authority, windows);
    for (std::string_view reference : cap.permissions) resolver.grant(reference);
  }
  const Permission& urls = authority.manifests.at("opener").permissions.at("allow-default-urls");
  authority.global_scopes["opener"] = UrlScope{*urls.allow_scope, {}};
  return authority;
}

}  // namespace korvel::app
