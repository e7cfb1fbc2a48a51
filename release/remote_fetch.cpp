// Fetching manifests and artifacts over HTTP, bounded in size and time and checked as they come.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>

#include "core/cryptography/crypto_primitives.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"
#include "protocol/json/text_writer.h"
#include "release/remote_update.h"

namespace korvel::release {

namespace {

using http::StreamFailure;

constexpr std::chrono::seconds kManifestTimeLimit{20};
// The comparison is strictly greater, so a report needs at least 1,000,000 new bytes since the
// previous one.
constexpr std::uint64_t kProgressStep = 999999;

// Matches only the lowercase header name. A value that is not wholly decimal digits, such as "12,
// 12", or that overflows 64 bits is passed over, and the search goes on. An empty result means no
// usable announcement, so both fetchers also count the bytes as they arrive.
std::optional<std::uint64_t> content_length(const http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc{} && end == value.data() + value.size()) return length;
  }
  return std::nullopt;
}

// The first 200 bytes of a body, as valid UTF-8 in double quotes with backslash escapes.
std::string excerpt(std::string_view body) {
  std::string out;
  // The cut at 200 bytes can split a multi-byte character, so the lossy conversion has to come
  // after it.
  json::append_string(out, utf8_lossy(body.substr(0, 200)));
  return out;
}

// Finishes the hash, so call it once, after the last chunk. The lowercase hex form lets the result
// be compared directly with the manifest's text.
std::string sha256_hex(crypto::Sha256Hash& hash) {
  const crypto::Digest256 digest = hash.finish();
  return hex_lower(digest.data(), digest.size());
}

}  // namespace

Result<VerifiedManifest> fetch_verified_manifest(const http::HttpClientWithAuth& client,
                                                 std::string_view manifest_url) {
  const std::string url(manifest_url);
  // Set only for an address ending in a name like "manifest-1.2.3.json". It words the 404 answer
  // and is compared with the signed version at the end.
  const std::optional<std::string> named = version_from_manifest_url(url);
  std::string body;
  http::StreamRequest request;
  // Points into `client`, which must therefore outlive the request; the blocking call below
  // ensures that.
  request.authorization = client.authorization ? &*client.authorization : nullptr;
  request.token_origin = url;
  request.whole_limit = kManifestTimeLimit;
  // The head handler can only stop the transfer with an error, so it returns the placeholder
  // "refused" and leaves the message meant for the caller here.
  std::optional<Error> refused_status;
  request.on_head = [&](long status, const http::Headers& headers) -> Status<> {
    if (status == 404 && named) {
      refused_status = Error{fmt::format(
          "release v{} is not published (only the {} most recent releases stay installable)",
          *named, kKeptReleases)};
      return make_error("refused");
    }
    if (status < 200 || status > 299) {
      refused_status = Error{
          fmt::format("manifest fetch from {} failed: HTTP {}", url, http::status_text(status))};
      return make_error("refused");
    }
    // Refuses early when the server announces too much. The header may be absent or untrue, so the
    // chunk handler enforces the same limit; exactly 1048576 bytes is still accepted.
    if (auto length = content_length(headers); length && *length > kManifestBodyLimit) {
      return make_error(fmt::format("response body of {} bytes exceeds the {}-byte limit", *length,
                                    kManifestBodyLimit));
    }
    return Unit{};
  };
  request.on_chunk = [&](std::string_view chunk) -> Status<> {
    // Checked before appending, so `body` never grows past the limit.
    if (body.size() + chunk.size() > kManifestBodyLimit) {
      return make_error(fmt::format("response body exceeds the {}-byte limit", kManifestBodyLimit));
    }
    body.append(chunk);
    return Unit{};
  };
  const std::string body_context = fmt::format("reading manifest body from {}", url);
  auto status = client.client->stream(url, request);
  if (!status) {
    StreamFailure failure = std::move(status).error();
    // Must come before the stage switch: a refused status also ends the stream with an error, and
    // the switch would wrap the placeholder text instead of the real reason.
    if (refused_status) return std::move(*refused_status);
    switch (failure.stage) {
      case StreamFailure::Stage::connecting:
        return with_context(fmt::format("fetching manifest from {}", url), failure.error);
      case StreamFailure::Stage::body:
        return with_context(body_context, with_context("reading response body", failure.error));
      case StreamFailure::Stage::handler:
        return with_context(body_context, failure.error);
    }
  }
  // Parsing checks only the document's shape. Nothing in the result may be relied on until
  // verify_manifest has accepted it.
  auto manifest = parse_manifest(body);
  if (!manifest) {
    return with_context(
        fmt::format("{} is not a signed Korvel release manifest (first 200 bytes: {})", url,
                    excerpt(body)),
        manifest.error());
  }
  auto verified = verify_manifest(std::move(*manifest));
  if (!verified) {
    return with_context(fmt::format("{} is not a signed Korvel release manifest", url),
                        verified.error());
  }
  // Signatures cover the records, not the address they were served from. A properly signed 1.2.3
  // manifest answering for manifest-1.3.0.json passes verification and is caught only here.
  if (named && *named != verified->version) {
    return make_error(fmt::format("{} names release v{} but its signed version is v{}", url, *named,
                                  verified->version));
  }
  return verified;
}

Status<> download_verified_artifact(const http::HttpClientWithAuth& client,
                                    std::string_view manifest_url, const VerifiedArtifact& verified,
                                    const DownloadSink& sink, const DownloadProgress& progress) {
  const RemoteArtifact& artifact = verified.artifact;
  // The artifact's URL is not part of the signed text, so acceptance rests on the signed size and
  // hash checked below, wherever the bytes come from.
  const std::string url = artifact_download_url(manifest_url, artifact.url);
  const auto too_large = [&] {
    return make_error(fmt::format("{} is larger than its signed size of {} bytes - refusing",
                                  artifact.filename, artifact.size));
  };
  crypto::Sha256Hash hash;
  std::uint64_t total = 0;
  std::uint64_t reported = 0;
  std::optional<Error> refused_status;
  http::StreamRequest request;
  request.authorization = client.authorization ? &*client.authorization : nullptr;
  // The origin passed along with the authorization is the manifest's address, even when the
  // unsigned artifact URL names another host.
  request.token_origin = std::string(manifest_url);
  request.on_head = [&](long status, const http::Headers& headers) -> Status<> {
    if (status < 200 || status > 299) {
      refused_status = Error{
          fmt::format("artifact fetch from {} failed: HTTP {}", url, http::status_text(status))};
      return make_error("refused");
    }
    // An announced length beyond the signed size is refused before anything is buffered.
    if (auto length = content_length(headers); length && *length > artifact.size) {
      return too_large();
    }
    return Unit{};
  };
  request.on_chunk = [&](std::string_view chunk) -> Status<> {
    // The sum sticks at the maximum instead of wrapping; a wrapped total would look small and slip
    // under the size check.
    total = chunk.size() > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + chunk.size();
    // Comes before hashing and the sink, so the whole chunk that crosses the signed size is
    // dropped, not just its excess.
    if (total > artifact.size) return too_large();
    hash.update(crypto::bytes_of(chunk));
    sink(chunk);
    // With 400,000-byte chunks the first report comes at 1,200,000 bytes and the next at
    // 2,400,000. The second condition reports completion even when the last step was small.
    if (progress && (total - reported > kProgressStep || total == artifact.size)) {
      reported = total;
      progress(total, artifact.size);
    }
    return Unit{};
  };
  auto status = client.client->stream(url, request);
  if (!status) {
    StreamFailure failure = std::move(status).error();
    if (refused_status) return std::move(*refused_status);
    switch (failure.stage) {
      case StreamFailure::Stage::connecting:
        return with_context(fmt::format("fetching artifact from {}", url), failure.error);
      case StreamFailure::Stage::body:
        return with_context(fmt::format("reading artifact chunk from {}", url), failure.error);
      case StreamFailure::Stage::handler:
        // Passed on without context, because the size refusal already names the artifact.
        return failure.error;
    }
  }
  // Excess bytes were refused while streaming, so what is left to catch here is a body that ended
  // early.
  if (total != artifact.size) {
    return make_error(fmt::format("{} is {} bytes, not its signed size of {} bytes",
                                  artifact.filename, total, artifact.size));
  }
  // The sink has already received every byte by now, so a mismatch here means the caller must
  // discard complete-looking data.
  const std::string digest = sha256_hex(hash);
  if (digest != artifact.sha256) {
    return make_error(fmt::format("sha256 mismatch for {} (signed {}, got {})", artifact.filename,
                                  artifact.sha256, digest));
  }
  return Unit{};
}

Result<std::string> download_verified_artifact_bytes(const http::HttpClientWithAuth& client,
                                                     std::string_view manifest_url,
                                                     const VerifiedArtifact& artifact) {
  std::string bytes;
  // The cap keeps a huge signed size from forcing a huge allocation, and keeps the cast lossless
  // where size_t has 32 bits. Larger artifacts grow the buffer as chunks arrive.
  bytes.reserve(static_cast<std::size_t>(std::min(artifact.artifact.size, kDownloadPresize)));
  KORVEL_TRY(download_verified_artifact(client, manifest_url, artifact,
                                        [&bytes](std::string_view chunk) { bytes.append(chunk); }));
  return bytes;
}

std::optional<std::string> check_cli_update_available(std::optional<std::string> manifest_base,
                                                      std::optional<std::string> token,
                                                      std::string_view default_base,
                                                      std::string_view running_version,
                                                      const http::TransferStop& stop) {
  const auto platform = current_platform();
  if (!platform) return std::nullopt;
  // The default applies only when no base was given; a base that is present but empty is used as
  // it is.
  const std::string base = manifest_base ? *manifest_base : std::string(default_base);
  auto client =
      http::http_client(token ? std::optional<std::string_view>(*token) : std::nullopt, stop);
  if (!client) return std::nullopt;
  const std::string url = manifest_url_from_base(base);
  auto manifest = fetch_verified_manifest(*client, url);
  if (!manifest) return std::nullopt;
  const VerifiedArtifact* cli = find_artifact(*manifest, ArtifactKind::cli, *platform);
  if (cli == nullptr) return std::nullopt;
  // Compares the command-line record's own version, not the manifest's, which is the greatest of
  // all records: a daemon at 2.1.0 must not announce an update while the cli record is still
  // 2.0.5.
  auto order = compare_release_versions(cli->artifact.version, running_version);
  if (!order || *order != std::strong_ordering::greater) return std::nullopt;
  return cli->artifact.version;
}

}  // namespace korvel::release
