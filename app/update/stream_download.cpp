/*
 * Takes one signed client artifact from a node and turns its chunks into a file and front-end
 * events. start_artifact_stream verifies the artifact, fills the shared ArtifactStreamSlot and
 * sends the request; handle_client_artifact_message then feeds arriving chunks to
 * accept_client_artifact_chunk under the slot's lock. The slot's `received` count and connection
 * generation decide whether a chunk belongs to the download. A failure, a matching node error or
 * the end of the connection empties the slot. Events go out after the lock is released.
 */
#include "app/update/stream_download.h"

#include <fmt/format.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "app/api/call.h"
#include "app/api/event_sink.h"
#include "app/api/gen/node_events.h"
#include "app/log/peer_log.h"
#include "app/state/connection_slot.h"
#include "app/update/update_folder.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/received_file.h"
#include "core/result/result_try.h"
#include "protocol/codec/json_io.h"

namespace korvel::app {

namespace {

namespace fs = std::filesystem;
// The chunks come through the node message handler, whose lines these are.
constexpr std::string_view kTarget = "korvel_app_lib::ws::event_loop";

// Compares the signed fields together with progress and connection, so two requests for the same
// artifact still differ once one has received bytes or was asked on another connection.
bool same_download(const PendingArtifactDownload& a, const PendingArtifactDownload& b) {
  const auto& x = a.verified.artifact;
  const auto& y = b.verified.artifact;
  return x.kind == y.kind && x.platform == y.platform && x.filename == y.filename &&
         x.sha256 == y.sha256 && x.size == y.size && x.version == y.version &&
         a.verified.signed_by == b.verified.signed_by && a.received == b.received &&
         a.generation == b.generation;
}

// The download's partial file goes with it.
ChunkOutcome fail(std::optional<PendingArtifactDownload>& pending, std::string why) {
  // The callers format `why` from fields of `pending`, and as an argument it is complete before
  // this reset destroys them.
  pending.reset();
  return ChunkOutcome::failed(std::move(why));
}

// The result is JSON with its quotes, so events insert it as it is, while plain text must go
// through json::quoted first.
std::string kind_json(proto::ClientArtifactKind kind) {
  return codec::to_json_text(kind);
}

// The kind's name as a log field shows it, plain like the platform beside it.
std::string kind_name(proto::ClientArtifactKind kind) {
  // Relies on the kind being written as a JSON string: the first and last characters are the
  // quotes, so a text of 5 characters gives the 3 between them.
  const std::string quoted = kind_json(kind);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

Status<> start_artifact_stream(WaitingCommandScope& caller, ArtifactStreamSlot& stream,
                               const ConnectionSlot& connection,
                               const proto::ClientArtifactInfo& info) {
  // A refused artifact returns here, before the slot is touched, so an earlier download goes on
  // undisturbed. The same holds for a missing connection below.
  KORVEL_ASSIGN_OR_RETURN(auto verified, verify_client_artifact(info));
  // verify_client_artifact lets only app_installer through; this conversion also yields the kind
  // in the form the request needs.
  const auto kind = client_artifact_kind(verified.artifact.kind);
  if (!kind) return make_error("Update rejected: this app does not stream daemon artifacts");
  auto held = connection.held(caller);
  if (!held) return std::move(held).error();
  // Starts with no file and 0 bytes received. The generation ties the download to this connection,
  // so chunks and errors of another one cannot touch it.
  PendingArtifactDownload download{verified, {}, 0, (*held)->generation};
  // The slot is filled before the request is sent, since the first chunk may arrive before send
  // returns and would be dropped if nothing were pending.
  stream.change(
      [&](std::optional<PendingArtifactDownload>& pending) { pending.emplace(download); });
  proto::ClientMessage::DownloadClientArtifact request;
  request.kind = *kind;
  request.platform = verified.artifact.platform;
  auto sent = connection.send(caller, write_client_message_json(proto::ClientMessage{request}));
  if (!sent) {
    // The lock was free during the send, so another command may have put its own download in the
    // slot. Only the entry placed above is removed, not a newer one.
    stream.change([&](std::optional<PendingArtifactDownload>& pending) {
      if (pending && same_download(*pending, download)) pending.reset();
    });
    return std::move(sent).error();
  }
  return Unit{};
}

// Checks identity, then offset, then size, and touches the disk only when all of them hold. The
// first chunk creates the file, each chunk appends to it, and the last one commits it. With
// nothing pending the outcome stays `ignored`.
ChunkOutcome accept_client_artifact_chunk(std::optional<PendingArtifactDownload>& pending,
                                          const fs::path& folder,
                                          const proto::ServerMessage::ClientArtifactChunk& chunk) {
  if (!pending) return {};
  const release::RemoteArtifact& signed_artifact = pending->verified.artifact;
  const std::string& name = signed_artifact.filename;
  if (client_artifact_kind(signed_artifact.kind) != chunk.kind ||
      chunk.platform != signed_artifact.platform || chunk.filename != name ||
      chunk.sha256 != signed_artifact.sha256 || chunk.total_size != signed_artifact.size) {
    return fail(pending,
                fmt::format("Update rejected: the daemon streamed a different artifact than the "
                            "signed {}",
                            name));
  }
  // Chunks must follow each other without gap, overlap or repeat: after 4096 bytes only offset
  // 4096 is accepted, so appending is enough to put the bytes in place.
  if (chunk.offset != pending->received) {
    return fail(pending, fmt::format("Update rejected: {} chunk at offset {} where {} was expected",
                                     name, chunk.offset, pending->received));
  }
  const std::uint64_t length = chunk.data.data.size();
  // The first test keeps the sum in the second from wrapping: with a length of 10, an offset above
  // the maximum minus 10 would otherwise give a small end that passes the size check.
  if (chunk.offset > std::numeric_limits<std::uint64_t>::max() - length ||
      chunk.offset + length > signed_artifact.size) {
    return fail(pending,
                fmt::format("Update rejected: {} is larger than its signed size of {} bytes", name,
                            signed_artifact.size));
  }
  const std::uint64_t end = chunk.offset + length;
  // A final chunk that ends at 900 of 1000 bytes fails here. A chunk that reaches 1000 without
  // `last` only counts as progress, and an empty final chunk at offset 1000 can then finish the
  // download.
  if (chunk.last && end != signed_artifact.size) {
    return fail(pending, fmt::format("Update rejected: {} ended at {} of its signed {} bytes", name,
                                     end, signed_artifact.size));
  }
  auto final_path = artifact_file_path(folder, name);
  if (!final_path) return fail(pending, final_path.error().full_text());
  // update_download_dir only computes the path, so the folder has to be there before the file is
  // created in it.
  if (auto made = files::Folder::open(folder, files::uses::kUpdateDownloadFolderMade); !made) {
    return fail(pending, fmt::format("create dir {} failed: {}", files::path_utf8(folder),
                                     made.error().full_text()));
  }
  if (chunk.offset == 0) {
    auto created = ReceivedFile::create(*final_path);
    if (!created) return fail(pending, created.error().message);
    pending->file = std::make_shared<ReceivedFile>(std::move(*created));
  }
  // Bytes can be appended only to a file that a chunk at offset 0 created.
  if (!pending->file) {
    return fail(pending, fmt::format("Update rejected: {} chunk at offset {} where 0 was expected",
                                     name, chunk.offset));
  }
  const std::string_view bytes(reinterpret_cast<const char*>(chunk.data.data.data()), length);
  if (auto written = pending->file->append(bytes); !written) {
    return fail(pending, fmt::format("write chunk failed: {}", written.error().message));
  }
  // Advanced only after the append succeeded, so the next expected offset matches what was
  // written.
  pending->received = end;
  if (!chunk.last) return {ChunkOutcome::Kind::progress, end, signed_artifact.size, {}};
  // Matching offsets prove only the length. The commit compares size and digest with the signed
  // values before the file takes its final name.
  auto placed = pending->file->commit(signed_artifact.size, signed_artifact.sha256);
  if (!placed) return fail(pending, placed.error().message);
  switch (placed->kind) {
    case ReceivedFile::Commit::Kind::wrong_size:
      return fail(pending,
                  fmt::format("Update rejected: {} is {} bytes on disk, not its signed {} bytes",
                              name, placed->size, signed_artifact.size));
    case ReceivedFile::Commit::Kind::wrong_digest:
      return fail(pending, fmt::format("Update rejected: {} does not match its signed SHA-256 - "
                                       "download it again",
                                       name));
    case ReceivedFile::Commit::Kind::moved:
      break;
  }
  pending.reset();
  return {ChunkOutcome::Kind::done, end, signed_artifact.size, final_path->string()};
}

void end_artifact_stream(std::uint64_t generation, ArtifactStreamSlot& stream, EventSink* shell) {
  std::optional<PendingArtifactDownload> ended;
  // The download is moved out under the lock and reported after it. A moved-from optional still
  // holds a value, hence the explicit reset. Dropping the file inside the lock also puts its
  // deletion before any later chunk can create a file of that name.
  stream.change([&](std::optional<PendingArtifactDownload>& pending) {
    if (!pending || pending->generation != generation) return;
    ended = std::move(pending);
    pending.reset();
    ended->file.reset();  // its partial file goes now
  });
  if (!ended || !shell) return;
  const auto kind = client_artifact_kind(ended->verified.artifact.kind);
  if (!kind) return;
  shell->emit(node_events::client_artifact_error, "*",
              fmt::format("{{\"kind\":{},\"message\":{},\"platform\":{}}}", kind_json(*kind),
                          json::quoted(kConnectionLostText),
                          json::quoted(ended->verified.artifact.platform)));
}

bool handle_client_artifact_message(const proto::ServerMessage& message, std::uint64_t generation,
                                    ArtifactStreamSlot& stream, EventSink* shell, PeerLog log) {
  auto emit = [shell](std::string_view event, const std::string& payload) {
    if (shell) shell->emit(event, "*", payload);
  };
  if (const auto* list = message.get_if<proto::ServerMessage::ClientArtifactList>()) {
    emit(node_events::client_artifact_list,
         "{\"entries\":" + codec::to_json_text(list->entries) + "}");
    return true;
  }
  if (const auto* error = message.get_if<proto::ServerMessage::ClientArtifactError>()) {
    // Only a download of the same connection, kind and platform is dropped, but the event below
    // goes to the front end even when none matched.
    stream.change([&](std::optional<PendingArtifactDownload>& pending) {
      if (pending && pending->generation == generation &&
          client_artifact_kind(pending->verified.artifact.kind) == error->kind &&
          pending->verified.artifact.platform == error->platform) {
        pending.reset();
      }
    });
    emit(node_events::client_artifact_error,
         fmt::format("{{\"kind\":{},\"message\":{},\"platform\":{}}}", kind_json(error->kind),
                     json::quoted(error->message), json::quoted(error->platform)));
    return true;
  }
  const auto* chunk = message.get_if<proto::ServerMessage::ClientArtifactChunk>();
  if (!chunk) return false;
  ChunkOutcome outcome;
  stream.change([&](std::optional<PendingArtifactDownload>& pending) {
    // Leaves the outcome at `ignored`, which is logged below and sends no event.
    if (!pending || pending->generation != generation) return;
    auto folder = update_download_dir();
    if (!folder) {
      pending.reset();
      outcome = ChunkOutcome::failed(folder.error().full_text());
    } else {
      outcome = accept_client_artifact_chunk(pending, *folder, *chunk);
    }
  });
  switch (outcome.kind) {
    case ChunkOutcome::Kind::ignored:
      // A stream nobody asked for gives one warning at its first chunk; the later ones are logged
      // at debug level, so a large stream does not flood the log.
      if (chunk->offset == 0) {
        log.log(LogLevel::warn, kTarget,
                "dropping a client artifact stream no verified download asked for",
                {{"kind", kind_name(chunk->kind)}, {"platform", chunk->platform}});
      } else {
        log.log(LogLevel::debug, kTarget, "dropping an unsolicited client artifact chunk",
                {{"kind", kind_name(chunk->kind)},
                 {"platform", chunk->platform},
                 {"offset", std::to_string(chunk->offset)}});
      }
      break;
    case ChunkOutcome::Kind::progress:
      emit(node_events::client_artifact_progress,
           fmt::format("{{\"filename\":{},\"kind\":{},\"offset\":{},\"total_size\":{}}}",
                       json::quoted(chunk->filename), kind_json(chunk->kind), outcome.received,
                       outcome.total));
      break;
    case ChunkOutcome::Kind::done:
      emit(node_events::client_artifact,
           fmt::format("{{\"filename\":{},\"kind\":{},\"path\":{},\"sha256\":{}}}",
                       json::quoted(chunk->filename), kind_json(chunk->kind),
                       json::quoted(outcome.text), json::quoted(chunk->sha256)));
      break;
    case ChunkOutcome::Kind::failed:
      // Kind and platform are those of the chunk, since the pending download is already gone;
      // after a mismatch they can differ from the signed ones.
      emit(node_events::client_artifact_error,
           fmt::format("{{\"kind\":{},\"message\":{},\"platform\":{}}}", kind_json(chunk->kind),
                       json::quoted(outcome.text), json::quoted(chunk->platform)));
      break;
  }
  return true;
}

}  // namespace korvel::app
