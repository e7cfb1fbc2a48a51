#include "app/update/node_download.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "app/log/app_log.h"
#include "app/update/update_folder.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/received_file.h"
#include "core/result/result_try.h"
#include "release/http/http_client.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kProgressStep = 999999;
constexpr std::chrono::seconds kWholeRequest{600};
// An error answer's body is only shown, never stored: a little of it is enough.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

}  // namespace

Result<std::string> download_from_local_node(const NodeDownloadRequest& request,
                                             const DownloadProgressSink& progress, AppLog& log,
                                             const http::TransferStop& stop) {
  KORVEL_ASSIGN_OR_RETURN(auto base, http::check_local_http_base(request.base_url));
  KORVEL_ASSIGN_OR_RETURN(auto verified, verify_client_artifact(request.artifact));
  const release::RemoteArtifact& artifact = verified.artifact;
  KORVEL_ASSIGN_OR_RETURN(auto folder, update_download_dir());
  KORVEL_ASSIGN_OR_RETURN(auto final_path, artifact_file_path(folder, artifact.filename));
  if (auto made = files::Folder::open(folder, files::uses::kUpdateDownloadFolderMade); !made) {
    return make_error(fmt::format("create dir {} failed: {}", files::path_utf8(folder),
                                  made.error().full_text()));
  }
  if (auto staged = check_staged_artifact(final_path, artifact.sha256, artifact.size)) {
    return staged->string();
  }
  // What an earlier call left unfinished is resumed by one call alone; each call writes a file
  // of its own, and only a checked one takes the final name.
  const fs::path unfinished = folder / (artifact.filename + ".partial");
  auto file = ReceivedFile::resume(final_path, unfinished);
  if (!file) return make_error(file.error().message);
  std::uint64_t offset = file->size();
  if (offset >= artifact.size) {
    if (auto emptied = file->restart(); !emptied) return make_error(emptied.error().message);
    offset = 0;
  }

  const std::string url = fmt::format(
      "{}/clients/{}/{}", base, release::artifact_kind_name(artifact.kind), artifact.platform);
  const http::HttpClient client({http::http_user_agent(true), 10, 600, stop});
  const http::SensitiveValue bearer("Bearer " + request.token);
  http::StreamRequest stream;
  stream.authorization = &bearer;
  stream.token_origin = base;
  stream.whole_limit = kWholeRequest;
  if (offset > 0) stream.header_lines.push_back(fmt::format("Range: bytes={}-", offset));

  long status = 0;
  std::string error_body;
  std::uint64_t received = 0;
  std::uint64_t reported = 0;
  std::optional<Error> failure;
  bool refused = false;
  stream.on_head = [&](long code, const http::Headers&) -> Status<> {
    status = code;
    if (code < 200 || code > 299) return Unit{};
    if (!(offset > 0 && code == 206)) {
      offset = 0;
      if (auto emptied = file->restart(); !emptied) {
        failure = Error{fmt::format("open {} failed: {}", files::path_utf8(file->path()),
                                    emptied.error().message)};
        return make_error("open");
      }
    }
    received = reported = offset;
    return Unit{};
  };
  stream.on_chunk = [&](std::string_view chunk) -> Status<> {
    if (status < 200 || status > 299) {
      error_body.append(
          chunk.substr(0, kErrorBodyLimit - std::min(kErrorBodyLimit, error_body.size())));
      return Unit{};
    }
    received += chunk.size();
    if (received > artifact.size) {
      refused = true;
      failure = Error{fmt::format("Update rejected: {} is larger than its signed size of {} bytes",
                                  artifact.filename, artifact.size)};
      return make_error("too large");
    }
    if (auto written = file->append(chunk); !written) {
      failure = Error{fmt::format("write chunk failed: {}", written.error().message)};
      return make_error("write");
    }
    if (received - reported > kProgressStep || received == artifact.size) {
      reported = received;
      if (progress) progress(received, artifact.size);
    }
    return Unit{};
  };

  auto done = client.stream(url, stream);
  // An answer cut short leaves its bytes for the next call to resume; a refused one goes, and so
  // does a file that holds none (no answer came): nothing is left that no call needs.
  const bool whole = !failure && done && status >= 200 && status <= 299;
  if (!whole && !refused && file->size() > 0) file->keep_unfinished(unfinished);
  if (failure) return std::move(*failure);
  if (!done) {
    const http::StreamFailure& why = done.error();
    if (why.stage == http::StreamFailure::Stage::connecting) {
      return make_error(fmt::format("http request failed: {}", why.error.full_text()));
    }
    return make_error(fmt::format("read chunk failed: {}", why.error.full_text()));
  }
  if (status < 200 || status > 299) {
    return make_error(fmt::format("http {}: {}", http::status_text(status), error_body));
  }
  auto placed = file->commit(artifact.size, artifact.sha256);
  if (!placed) return make_error(placed.error().message);
  switch (placed->kind) {
    case ReceivedFile::Commit::Kind::wrong_size:
      return make_error(fmt::format("Update rejected: {} is {} bytes, not its signed {} bytes",
                                    artifact.filename, placed->size, artifact.size));
    case ReceivedFile::Commit::Kind::wrong_digest:
      return make_error(
          fmt::format("Update rejected: {} does not match its signed SHA-256 - download it again",
                      artifact.filename));
    case ReceivedFile::Commit::Kind::moved:
      break;
  }
  log.log(LogLevel::info, "korvel_app_lib::update", "downloaded a verified update",
          {{"path", files::path_utf8(final_path)}, {"key_id", verified.signed_by}});
  return files::path_utf8(final_path);
}

}  // namespace korvel::app
