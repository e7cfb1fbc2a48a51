#pragma once

// Where `korvel update` and `korvel update-node` fetch their release manifest, and with which
// bearer token: the options first, then the [update] table of the local node's config.toml, then
// the product's release site.

#include <iosfwd>
#include <optional>
#include <string>

#include "client/settings/update_settings.h"
#include "core/result/result.h"

namespace korvel::update {

struct UpdateSourceOptions {
  std::optional<std::string> from;
  bool channel_given = false;
  std::optional<std::string> remote_token;
  std::optional<std::string> version;
};

struct UpdateSource {
  std::string manifest_url;
  std::optional<std::string> token;  // a secret
};

// `settings` are the local node's, none when it has none. The retired --channel notice goes to
// `err` before anything else can fail.
Result<UpdateSource> resolve_update_source(
    const UpdateSourceOptions& options,
    const std::optional<settings::RemoteUpdateSettings>& settings, std::ostream& err);

// The settings' manifest base, trimmed, when it holds one.
std::optional<std::string> configured_manifest_base(
    const std::optional<settings::RemoteUpdateSettings>& settings);

}  // namespace korvel::update
