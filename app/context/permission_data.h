#pragma once

// The plugins' permission catalogues and the capabilities granted to the application's windows,
// as declarations; build_permission_authority resolves them.

#include <span>
#include <string_view>

namespace korvel::app {

struct ExtraPermission {
  std::string_view identifier;
  std::span<const std::string_view> allow;
  std::span<const std::string_view> deny;
  std::span<const std::string_view> allow_scope;  // address patterns
};

struct ManifestDecl {
  std::string_view key;
  // Every command gets "allow-<stem>" and "deny-<stem>" (the stem: "_" written "-").
  std::span<const std::string_view> commands;
  bool has_default_set;
  std::span<const std::string_view> default_members;
  std::span<const ExtraPermission> extra;
};

struct CapabilityDecl {
  std::string_view identifier;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> permissions;  // "manifest:identifier" references
};

std::span<const ManifestDecl> manifest_declarations();
std::span<const CapabilityDecl> capability_declarations();

}  // namespace korvel::app
