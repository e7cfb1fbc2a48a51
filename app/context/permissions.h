#pragma once

// Which shell plugin commands the front end may call, from which windows and origins: the
// plugins' permission catalogues (manifests), the capabilities granted to the application's
// windows resolved into one command table, and the opener's address scope. Built once at start
// and only read afterwards.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

// A label pattern: "*" stands for any run of characters, everything else for itself.
class WindowPattern {
 public:
  explicit WindowPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  bool matches(std::string_view label) const;
  const std::string& text() const { return pattern_; }

 private:
  std::string pattern_;
};

bool glob_matches(std::string_view pattern, std::string_view text);

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // Address patterns ("url" values); only the opener's "allow-default-urls" has any.
  std::optional<std::vector<std::string>> allow_scope;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;  // bare identifiers, or "manifest:identifier" references
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // by identifier
};

enum class CallOrigin { local, remote };

struct Grant {
  CallOrigin origin = CallOrigin::local;
  std::vector<WindowPattern> windows;
};

struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

class PermissionAuthority {
 public:
  std::map<std::string, Manifest> manifests;           // by plugin key
  std::map<std::string, std::vector<Grant>> commands;  // by command key
  std::map<std::string, std::vector<Grant>> denied;    // stays empty
  std::map<std::string, UrlScope> global_scopes;       // by plugin key
  bool check_app_commands = false;

  // Admits or refuses one front-end call: "Command {} not allowed by ACL" when refused.
  Status<> check(std::string_view command, std::string_view window, CallOrigin origin) const;

  // Whether the opener may open the address: "Not allowed to open url {}" (and " with {}").
  Status<> check_open_url(std::string_view url, const std::optional<std::string>& with) const;
};

// The command key of a plugin's command: "plugin:" + the plugin name (its key without "core:")
// + "|" + the command.
std::string command_key(std::string_view plugin_key, std::string_view command);

PermissionAuthority build_permission_authority();

}  // namespace korvel::app
