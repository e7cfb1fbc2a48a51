/*
 * Checks the cloud address a user gave and builds the link that carries a node's signed claim to
 * it. The check comes first: its result has no trailing slash, query or fragment, and the link
 * builder relies on that when it appends its own path and fragment.
 */
#include "client/commands/local_node/node_link.h"

#include <cstdint>
#include <span>

#include "core/text/base64.h"
#include "protocol/codec/json_io.h"

namespace korvel::commands {

namespace {

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  // Text made only of blanks has no first character to start from and gives an empty view.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// What follows the host is checked too, so "localhost", "localhost:8080" and "localhost/x" pass,
// while "localhostile" does not, though it starts with the same letters.
bool names_this_machine(std::string_view rest) {
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    const std::string_view after = rest.substr(host.size());
    if (after.empty() || after.front() == '/' || after.front() == ':') return true;
  }
  return false;
}

}  // namespace

Result<std::string> validate_cloud_base_url(std::string_view text, std::string_view default_url) {
  const std::string_view v = trim_blanks(text);
  const std::string base_error =
      "--cloud must be a base URL like " + std::string(default_url) + ": " + std::string(text);
  const bool has_query_or_fragment = v.find_first_of("#?") != std::string_view::npos;
  if (v.starts_with("https://")) {
    const std::string_view rest = strip_trailing_slashes(v.substr(8));
    if (rest.empty() || rest.starts_with('/') || has_query_or_fragment) return Error{base_error};
  } else if (v.starts_with("http://")) {
    const std::string_view rest = strip_trailing_slashes(v.substr(7));
    // The host is checked before the query and fragment, so a remote plain http address is always
    // told that it needs https.
    if (!names_this_machine(rest)) {
      return Error{"--cloud must be an https:// URL (plain http only for localhost): " +
                   std::string(text)};
    }
    if (has_query_or_fragment) return Error{base_error};
  } else {
    return Error{"--cloud must be an https:// URL: " + std::string(text)};
  }
  // Only outer blanks and trailing slashes are dropped: a path stays, so an address ending in
  // "/base//" comes back ending in "/base".
  return std::string(strip_trailing_slashes(v));
}

std::string build_node_link_url(std::string_view base,
                                const proto::server_message::NodeClaim& claim) {
  // Strings go through `append_json_text`, which quotes and escapes them, so a quote in a node
  // name cannot break the JSON. `issued_at` is written as a bare number.
  std::string json;
  json.reserve(128);
  json += "{\"endpoint_id\":";
  codec::append_json_text(json, claim.endpoint_id);
  json += ",\"account\":";
  codec::append_json_text(json, claim.account);
  json += ",\"issued_at\":" + std::to_string(claim.issued_at) + ",\"signature\":";
  codec::append_json_text(json, claim.signature);
  json += ",\"node_name\":";
  codec::append_json_text(json, claim.node_name);
  json += "}";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(json.data());
  // The claim sits after the "#", and browsers do not send that part in the request for the page.
  // Unpadded base64url needs no further escaping in a link.
  return std::string(base) + "/account/link-node#claim=" +
         base64url_encode_unpadded(std::span<const std::uint8_t>(bytes, json.size()));
}

}  // namespace korvel::commands
