/*
 * Turns manifest text into records whose signatures have been checked, and works out the addresses
 * that manifests and artifacts are fetched from. Data moves in one direction: parse_manifest
 * checks the JSON shape, verify_manifest passes each record through verify_artifact, which
 * rebuilds the signed text and looks for a valid signature by a pinned key, and find_artifact then
 * picks a record from the result. The overall version and build date are recomputed from verified
 * records, so the document's own top-level values do not reach the verified form. Functions share
 * no mutable state, and failures come back as results with context added on the way up.
 */
#include "release/remote_update.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/build_info.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::release {

namespace {

using json::Kind;

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test must come first, or the subtraction would wrap for a text shorter than the tail.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The last path segment names a manifest file when it is at least `min_length` long (the slash
// included) and ends with ".json".
bool names_json_file(std::string_view text, std::size_t min_length) {
  // Text without a slash never counts as a file address, so a bare "manifest.json" is treated as a
  // base.
  const std::size_t slash = text.rfind('/');
  return slash != std::string_view::npos && text.size() - slash >= min_length &&
         ends_with(text, ".json");
}

// Reading manifest documents: each wrong shape is one error naming the member.
Error shape_error(std::string_view what) {
  return Error{fmt::format("invalid manifest: {}", what)};
}

// `where` is a ready-made message prefix such as "artifacts[2]: ", or empty at the top level. A
// missing optional member reads as an empty string, the same as one that is present and empty, but
// a member of the wrong type is an error even when optional.
Result<std::string> text_member(const json::Object& object, std::string_view key, bool required,
                                std::string_view where) {
  const json::Value* value = object.find(key);
  if (value == nullptr) {
    if (required) return shape_error(fmt::format("{}missing field `{}`", where, key));
    return std::string{};
  }
  if (value->kind() != Kind::String) {
    return shape_error(fmt::format("{}`{}` must be a string", where, key));
  }
  return value->as_string();
}

// Searches by the names artifact_kind_name gives, so the spelling lives in one place. A new kind
// must also be added to this list, or manifests that use it are refused as an unknown variant.
std::optional<ArtifactKind> kind_from_name(std::string_view name) {
  for (auto kind : {ArtifactKind::daemon, ArtifactKind::cli, ArtifactKind::app_installer,
                    ArtifactKind::android_apk}) {
    if (artifact_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

// Checks presence and JSON types only. The content of the text fields is checked later, when
// verify_artifact builds the signing message.
Result<RemoteArtifact> read_artifact(const json::Value& value, std::size_t index) {
  const std::string where = fmt::format("artifacts[{}]: ", index);
  if (value.kind() != Kind::Object) return shape_error(where + "must be an object");
  const json::Object& object = value.as_object();
  RemoteArtifact out;
  KORVEL_ASSIGN_OR_RETURN(auto kind, text_member(object, "kind", true, where));
  const auto known = kind_from_name(kind);
  if (!known) {
    return shape_error(
        fmt::format("{}unknown variant `{}`, expected one of `daemon`, `cli`, "
                    "`app_installer`, `android_apk`",
                    where, kind));
  }
  out.kind = *known;
  struct Field {
    std::string_view key;
    std::string* into;
    bool required;
  };
  // The `into` pointers refer to `out`, which stays in place during the loop. The table's order
  // decides which problem is reported first when several fields are wrong.
  for (const Field& field :
       {Field{"platform", &out.platform, true}, Field{"filename", &out.filename, true},
        Field{"sha256", &out.sha256, true}, Field{"url", &out.url, true},
        Field{"build_date", &out.build_date, false}, Field{"version", &out.version, true}}) {
    KORVEL_ASSIGN_OR_RETURN(auto text, text_member(object, field.key, field.required, where));
    *field.into = std::move(text);
  }
  const json::Value* size = object.find("size");
  if (size == nullptr) return shape_error(where + "missing field `size`");
  // Only a number the parser classed as unsigned passes, so a size of -1 or one written as a
  // string is refused here.
  if (size->kind() != Kind::U64) return shape_error(where + "`size` must be an unsigned integer");
  out.size = size->as_u64();
  const json::Value* signatures = object.find("signatures");
  if (signatures == nullptr) return shape_error(where + "missing field `signatures`");
  if (signatures->kind() != Kind::Array) return shape_error(where + "`signatures` must be a list");
  // An empty list is accepted at this point; verify_release_signatures is what rejects a record
  // without signatures.
  for (const json::Value& entry : signatures->as_array()) {
    if (entry.kind() != Kind::Object) {
      return shape_error(where + "each signature must be an object");
    }
    KORVEL_ASSIGN_OR_RETURN(auto key_id,
                            text_member(entry.as_object(), "key_id", true, where + "signature: "));
    KORVEL_ASSIGN_OR_RETURN(auto sig,
                            text_member(entry.as_object(), "sig", true, where + "signature: "));
    out.signatures.push_back({std::move(key_id), std::move(sig)});
  }
  return out;
}

bool lower_hex_16(std::string_view text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

// These names are more than display text: they go into the signed message and are matched when
// reading manifests. Changing one would stop existing signatures from verifying.
std::string_view artifact_kind_name(ArtifactKind kind) {
  switch (kind) {
    case ArtifactKind::daemon:
      return "daemon";
    case ArtifactKind::cli:
      return "cli";
    case ArtifactKind::app_installer:
      return "app_installer";
    case ArtifactKind::android_apk:
      return "android_apk";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "cli";
}

Result<ReleaseVersion> parse_release_version(std::string_view text) {
  // This check makes the unchecked arithmetic below sound: there are exactly three parts of
  // digits, and nine digits give at most 999999999, which fits in 32 bits.
  if (!is_release_version(text)) {
    return make_error(
        fmt::format("invalid release version {} (expected X.Y.Z without leading zeros)",
                    quote_for_message(text)));
  }
  std::array<std::uint32_t, 3> parts{};
  std::size_t at = 0;
  for (auto& part : parts) {
    // The last part has no dot after it, so the minimum ends it at the end of the text. For
    // "1.20.3" the ranges are 0 to 1, 2 to 4 and 5 to 6, giving 1, 20 and 3.
    const std::size_t dot = std::min(text.find('.', at), text.size());
    for (std::size_t i = at; i < dot; ++i)
      part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
    at = dot + 1;
  }
  return ReleaseVersion{parts[0], parts[1], parts[2]};
}

// Compares numbers rather than text, so 1.10.0 is greater than 1.9.0. An invalid version on either
// side is an error, never an ordering.
Result<std::strong_ordering> compare_release_versions(std::string_view a, std::string_view b) {
  KORVEL_ASSIGN_OR_RETURN(auto left, parse_release_version(a));
  KORVEL_ASSIGN_OR_RETURN(auto right, parse_release_version(b));
  return left <=> right;
}

// The result is matched exactly against a record's platform in find_artifact, so the spelling must
// agree with the published manifests.
std::optional<std::string> current_platform() {
  if (build_info::kOsName == "windows" && build_info::kArch == "x86_64") return "windows-x64";
  if (build_info::kOsName == "linux" && build_info::kArch == "x86_64") return "linux-x64";
  return std::nullopt;
}

Result<RemoteUpdateManifest> parse_manifest(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return Error{parsed.error().to_string()};
  if (parsed->kind() != Kind::Object) return shape_error("expected an object");
  const json::Object& object = parsed->as_object();
  RemoteUpdateManifest out;
  // Required for the document's shape only; verify_manifest computes its own version from the
  // signed records.
  KORVEL_ASSIGN_OR_RETURN(auto version, text_member(object, "version", true, ""));
  out.version = std::move(version);
  KORVEL_ASSIGN_OR_RETURN(auto build_date, text_member(object, "build_date", false, ""));
  out.build_date = std::move(build_date);
  const json::Value* artifacts = object.find("artifacts");
  if (artifacts == nullptr) return shape_error("missing field `artifacts`");
  if (artifacts->kind() != Kind::Array) return shape_error("`artifacts` must be a list");
  for (std::size_t i = 0; i < artifacts->as_array().size(); ++i) {
    KORVEL_ASSIGN_OR_RETURN(auto artifact, read_artifact(artifacts->as_array()[i], i));
    out.artifacts.push_back(std::move(artifact));
  }
  return out;
}

// One valid signature from a trusted key is enough. Unknown key ids and failed checks are skipped
// rather than fatal, so a document may carry signatures from keys this build does not know.
// Signatures are tried in document order, which decides the signer returned when several are
// valid.
Result<std::string> verify_release_signatures(std::string_view message,
                                              const std::vector<ReleaseSignature>& signatures,
                                              const std::vector<PinnedReleaseKey>& trusted) {
  if (signatures.empty()) {
    return make_error("no signatures: this is not a signed Korvel release document");
  }
  std::vector<std::string> signers;
  for (const auto& signature : signatures) {
    // Key ids come from the unverified document, so anything but 16 lowercase hex characters is
    // replaced before it can appear in the error text.
    signers.push_back(lower_hex_16(signature.key_id) ? signature.key_id : "<malformed>");
    const auto key = std::find_if(trusted.begin(), trusted.end(), [&](const PinnedReleaseKey& k) {
      return k.key_id == signature.key_id;
    });
    if (key == trusted.end()) continue;
    if (verify_release_signature(key->public_key, message, signature.sig)) return key->key_id;
  }
  std::vector<std::string> trusted_ids;
  for (const auto& key : trusted) trusted_ids.push_back(key.key_id);
  return make_error(
      fmt::format("no valid signature from a trusted key (signatures from: {}; "
                  "trusted: {})",
                  join(signers), join(trusted_ids)));
}

Result<VerifiedArtifact> verify_artifact(const RemoteArtifact& artifact) {
  const auto& keys = pinned_release_keys();
  if (!keys) {
    return make_error(fmt::format("the pinned release keys (release-keys.json) are invalid: {}",
                                  keys.error().full_text()));
  }
  // The text fields are views into `artifact`, not copies. The URL is not among them, so a release
  // can be served from another address without being signed again.
  const ArtifactFields fields{artifact_kind_name(artifact.kind),
                              artifact.platform,
                              artifact.version,
                              artifact.filename,
                              artifact.sha256,
                              artifact.size,
                              artifact.build_date};
  // The field checks happen while the message is built, so a malformed record fails here before
  // any signature is tried.
  KORVEL_ASSIGN_OR_RETURN(auto message, artifact_signing_message(fields));
  auto signer = verify_release_signatures(message, artifact.signatures, *keys);
  if (!signer) {
    return with_context(fmt::format("{}/{} v{}", fields.kind, artifact.platform, artifact.version),
                        signer.error());
  }
  return VerifiedArtifact{artifact, std::move(*signer)};
}

Result<VerifiedManifest> verify_manifest(RemoteUpdateManifest manifest) {
  if (manifest.artifacts.empty()) return make_error("the manifest lists no artifacts");
  VerifiedManifest out;
  for (auto& artifact : manifest.artifacts) {
    // At most one record per kind and platform is allowed; otherwise the answer of find_artifact
    // would depend on list order.
    for (const auto& accepted : out.artifacts) {
      if (accepted.artifact.kind == artifact.kind &&
          accepted.artifact.platform == artifact.platform) {
        return make_error(fmt::format("duplicate artifact for {}/{}",
                                      artifact_kind_name(artifact.kind), artifact.platform));
      }
    }
    // A single record that fails refuses the whole manifest, so no partly verified list is
    // returned.
    KORVEL_ASSIGN_OR_RETURN(auto verified, verify_artifact(artifact));
    out.artifacts.push_back(std::move(verified));
  }
  ReleaseVersion greatest{};
  for (const auto& verified : out.artifacts) {
    // Every version parsed already: it is part of the signed text.
    greatest = std::max(greatest, *parse_release_version(verified.artifact.version));
    // Dates are compared as text, unlike versions. A record without a date holds an empty string,
    // which loses to any other.
    out.build_date = std::max(out.build_date, verified.artifact.build_date);
  }
  // Versions have no leading zeros, so this reproduces the signed spelling exactly.
  // fetch_verified_manifest relies on that when it compares the result as text with the version in
  // the address.
  out.version = fmt::format("{}.{}.{}", greatest.major, greatest.minor, greatest.patch);
  return out;
}

// The returned pointer refers into `manifest` and is valid only while that manifest lives and its
// list is unchanged. Null means there is no such record.
const VerifiedArtifact* find_artifact(const VerifiedManifest& manifest, ArtifactKind kind,
                                      std::string_view platform) {
  for (const auto& verified : manifest.artifacts) {
    if (verified.artifact.kind == kind && verified.artifact.platform == platform) return &verified;
  }
  return nullptr;
}

std::string manifest_url_from_base(std::string_view base) {
  const std::string_view trimmed = trim_trailing_slashes(base);
  if (names_json_file(trimmed, 6)) return std::string(trimmed);
  return fmt::format("{}/manifest.json", trimmed);
}

std::string versioned_manifest_url(std::string_view base, std::string_view version) {
  std::string_view trimmed = trim_trailing_slashes(base);
  if (names_json_file(trimmed, 6)) trimmed = trimmed.substr(0, trimmed.rfind('/'));
  return fmt::format("{}/manifest-{}.json", trimmed, version);
}

std::optional<std::string> version_from_manifest_url(std::string_view url) {
  if (!http::url_origin(url)) return std::nullopt;
  // Query and fragment are dropped before the last slash is sought, so a slash inside them cannot
  // be taken for a path separator.
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  const std::string_view segment = path.substr(path.rfind('/') + 1);
  constexpr std::string_view kPrefix = "manifest-";
  constexpr std::string_view kSuffix = ".json";
  // Equality is refused too, since it would leave no room for a version. "manifest-1.2.3.json" has
  // 19 characters, 14 of them prefix and suffix, which leaves the five of "1.2.3".
  if (segment.size() <= kPrefix.size() + kSuffix.size() ||
      segment.substr(0, kPrefix.size()) != kPrefix || !ends_with(segment, kSuffix)) {
    return std::nullopt;
  }
  const std::string_view version =
      segment.substr(kPrefix.size(), segment.size() - kPrefix.size() - kSuffix.size());
  if (!is_release_version(version)) return std::nullopt;
  return std::string(version);
}

std::string artifact_download_url(std::string_view manifest_url, std::string_view artifact_url) {
  if (artifact_url.starts_with("http://") || artifact_url.starts_with("https://")) {
    return std::string(artifact_url);
  }
  const std::size_t slash = manifest_url.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::string(artifact_url);
  return fmt::format("{}/{}", manifest_url.substr(0, slash), artifact_url);
}

// Blocks downgrades only: an equal version passes, so the running release can be installed again.
// If either version cannot be parsed, the answer is a refusal.
Status<> ensure_not_older_than_running(std::string_view name, std::string_view candidate,
                                       std::string_view running) {
  auto offered = parse_release_version(candidate);
  if (!offered) return with_context(fmt::format("{} version", name), offered.error());
  auto current = parse_release_version(running);
  if (!current) return with_context("running version", current.error());
  if (*offered < *current) {
    return make_error(fmt::format("refusing to install {} v{}: older than the running v{}", name,
                                  candidate, running));
  }
  return Unit{};
}

}  // namespace korvel::release
