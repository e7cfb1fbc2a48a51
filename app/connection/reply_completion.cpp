// The arms of the replies that a waiting command asked for: the windows of a file, a prepared
// archive, the git history queries and the changes of a project record. The first three emit
// nothing; the command's result carries them.

#include "app/connection/event_loop.h"
#include "app/connection/family_events.h"
#include "app/state/app_state.h"
#include "protocol/codec/write.h"
#include "protocol/git.h"
#include "protocol/node_files.h"
#include "protocol/project_files.h"
#include "protocol/projects.h"
#include "protocol/reports.h"

namespace korvel::app::conn {
namespace {

using codec::to_json_value;

void complete_chunk(AppState& state, const std::string& request_id, WindowBytes data,
                    std::uint64_t total, bool eof, std::optional<std::uint64_t> offset) {
  FileChunk chunk{std::move(data), total, eof, offset};
  state.file_chunk_waiters.complete(request_id, std::move(chunk));
}

// The replies that carry a file's window, with its bytes given apart where they were decoded
// apart from the message, else taken from it.
bool complete_window(AppState& state, ServerMessage& message, WindowBytes* decoded) {
  const auto bytes_of = [&](codec::Bytes& field) {
    return decoded ? std::move(*decoded) : WindowBytes(std::move(field.data));
  };
  if (auto* chunk = message.get_if<ServerMessage::FsChunk>()) {
    complete_chunk(state, chunk->request_id, bytes_of(chunk->data), chunk->total_size, chunk->eof,
                   chunk->offset);
    return true;
  }
  if (auto* chunk = message.get_if<ServerMessage::ProjectFileChunk>()) {
    complete_chunk(state, chunk->request_id, bytes_of(chunk->data), chunk->total_size, chunk->eof,
                   chunk->offset);
    return true;
  }
  if (auto* chunk = message.get_if<ServerMessage::ReportAttachmentChunk>()) {
    WindowBytes bytes = bytes_of(chunk->data);
    // No end-of-file flag: the window that reaches the size ends the file.
    const bool last = chunk->offset + bytes.size() >= chunk->total;
    complete_chunk(state, chunk->request_id, std::move(bytes), chunk->total, last, chunk->offset);
    return true;
  }
  return false;
}

void fail_chunk(AppState& state, const std::string& request_id, const std::string& message) {
  state.file_chunk_waiters.complete(request_id, message);
}

// The archive as the command answers it; the node's id only when it reads as a UUID.
json::Value prepared_archive(const ServerMessage::ArchiveReady& ready) {
  json::Object out;
  out.insert("archive_id", to_json_value(ready.archive_id));
  auto node = json::parse_uuid(ready.node_id);
  out.insert("node_id", node ? to_json_value(*node) : json::Value());
  out.insert("total_size", json::Value(ready.total_size));
  out.insert("file_count", json::Value(ready.file_count));
  return json::Value(std::move(out));
}

bool complete_git(AppState& state, const std::string& request_id, WaiterOutcome outcome) {
  state.git_waiters.complete(request_id, std::move(outcome));
  return true;
}

}  // namespace

bool complete_waiting_command(ServerMessage& message, const EventLoopEnv& env) {
  if (!env.state) return false;
  AppState& state = *env.state;
  if (complete_window(state, message, nullptr)) return true;
  if (const auto* failed = message.get_if<ServerMessage::FsChunkError>()) {
    fail_chunk(state, failed->request_id, failed->message);
    return true;
  }
  if (const auto* failed = message.get_if<ServerMessage::ProjectFileChunkError>()) {
    fail_chunk(state, failed->request_id, failed->message);
    return true;
  }
  if (const auto* failed = message.get_if<ServerMessage::ReportAttachmentChunkError>()) {
    fail_chunk(state, failed->request_id, failed->message);
    return true;
  }
  if (const auto* ready = message.get_if<ServerMessage::ArchiveReady>()) {
    state.packing_waiters.complete(ready->request_id, prepared_archive(*ready));
    return true;
  }
  if (const auto* failed = message.get_if<ServerMessage::ArchiveError>()) {
    state.packing_waiters.complete(failed->request_id, failed->message);
    return true;
  }
  if (const auto* log = message.get_if<ServerMessage::GitLogResult>()) {
    json::Object out;
    out.insert("commits", to_json_value(log->commits));
    out.insert("has_more", json::Value(log->has_more));
    return complete_git(state, log->request_id, json::Value(std::move(out)));
  }
  if (const auto* repos = message.get_if<ServerMessage::GitReposResult>()) {
    json::Object out;
    out.insert("repos", to_json_value(repos->repos));
    out.insert("truncated", json::Value(repos->truncated));
    return complete_git(state, repos->request_id, json::Value(std::move(out)));
  }
  if (const auto* refs = message.get_if<ServerMessage::GitRefsResult>()) {
    return complete_git(state, refs->request_id, to_json_value(refs->snapshot));
  }
  if (const auto* details = message.get_if<ServerMessage::GitCommitDetailsResult>()) {
    return complete_git(state, details->request_id, to_json_value(details->details));
  }
  if (const auto* diff = message.get_if<ServerMessage::GitCommitDiffResult>()) {
    return complete_git(state, diff->request_id, json::Value(diff->patch));
  }
  if (const auto* failed = message.get_if<ServerMessage::GitHistoryError>()) {
    return complete_git(state, failed->request_id, failed->message);
  }
  // Project changes are matched by kind: the first answer of a kind completes its waiter.
  if (message.holds<ServerMessage::ProjectCreated>()) {
    state.project_created_reply.complete(json::Value());
  } else if (message.holds<ServerMessage::ProjectUpdated>()) {
    state.project_updated_reply.complete(json::Value());
  } else if (message.holds<ServerMessage::ProjectDeleted>()) {
    state.project_deleted_reply.complete(json::Value());
  } else if (const auto* error = message.get_if<ServerMessage::Error>()) {
    for (ReplySlot* slot : {&state.project_created_reply, &state.project_updated_reply,
                            &state.project_deleted_reply}) {
      slot->complete(error->message);
    }
  }
  return false;
}

bool complete_window_reply(ServerMessage& message, WindowBytes bytes, AppState& state) {
  return complete_window(state, message, &bytes);
}

}  // namespace korvel::app::conn
