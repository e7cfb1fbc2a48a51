/*
 * Settles the manifest URL and bearer token of an update before anything is fetched.
 * resolve_update_source picks a base, turns it into a manifest URL, narrows that to one release
 * when a version is asked for, and hands on only a URL that check_update_url accepts.
 */
#include "client/update/update_source.h"

#include <fmt/format.h>

#include <ostream>

#include "core/product.h"
#include "core/text_trim.h"
#include "release/http/http_client.h"
#include "release/remote_update.h"

namespace korvel::update {

std::optional<std::string> configured_manifest_base(
    const std::optional<settings::RemoteUpdateSettings>& settings) {
  if (!settings || !settings->manifest_url) return std::nullopt;
  std::string trimmed = trim_white_space(*settings->manifest_url);
  // A blank entry counts as none, so it cannot hide the product's address.
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<UpdateSource> resolve_update_source(
    const UpdateSourceOptions& options,
    const std::optional<settings::RemoteUpdateSettings>& settings, std::ostream& err) {
  std::optional<std::string> base =
      options.from ? options.from : configured_manifest_base(settings);
  if (options.channel_given) {
    err << "release channels are gone; Korvel follows one stable track - ignoring --channel\n"
        << std::flush;
  }
  if (!base) base = std::string(product::kUpdateAddress);
  std::string url = release::manifest_url_from_base(*base);
  if (options.version) url = release::versioned_manifest_url(url, *options.version);
  // Judged after the version is worked in, so the URL checked is the one returned.
  if (auto allowed = http::check_update_url(url); !allowed) {
    return with_context(
        fmt::format("update URL from {} rejected",
                    options.from ? "--from" : "the local node's [update].manifest_url"),
        allowed.error());
  }
  UpdateSource source{std::move(url), options.remote_token};
  // The option's token wins over the settings' one.
  if (!source.token && settings) source.token = settings->token;
  return source;
}

}  // namespace korvel::update
