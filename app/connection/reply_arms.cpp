// The replies that wake the command that asked, found in the pending replies by the request id it
// sent or by the reply's tag. A reply nobody waits for is dropped.

#include "app/connection/message_arms.h"
#include "app/state/pending_replies.h"
#include "protocol/cluster.h"
#include "protocol/codec/json_io.h"
#include "protocol/connection.h"
#include "protocol/factory.h"
#include "protocol/git.h"
#include "protocol/node_admin.h"
#include "protocol/node_files.h"
#include "protocol/project_files.h"
#include "protocol/projects.h"
#include "protocol/reports.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel::app::conn {

namespace {

using codec::to_json_value;
using S = ServerMessage;

// A window of a file as its waiter takes it: the bytes decoded apart from the message when they
// were, else moved out of it.
template <class Chunk>
ReplyPayload file_chunk(Chunk& chunk, std::uint64_t total, bool eof, WindowBytes* decoded) {
  WindowBytes bytes = decoded ? std::move(*decoded) : WindowBytes(std::move(chunk.data.data));
  return FileChunk{std::move(bytes), total, eof, chunk.offset};
}

// The replies that carry a file's window; false for any other message.
bool complete_window(ServerMessage& message, WindowBytes* decoded, PendingReplies& pending) {
  if (auto* chunk = message.get_if<S::FsChunk>()) {
    pending.answer(ReplyKey::id(chunk->request_id),
                   file_chunk(*chunk, chunk->total_size, chunk->eof, decoded));
  } else if (auto* chunk = message.get_if<S::ProjectFileChunk>()) {
    pending.answer(ReplyKey::id(chunk->request_id),
                   file_chunk(*chunk, chunk->total_size, chunk->eof, decoded));
  } else if (auto* chunk = message.get_if<S::ReportAttachmentChunk>()) {
    // No end-of-file flag: the window that reaches the size ends the file.
    const std::size_t size = decoded ? decoded->size() : chunk->data.data.size();
    const bool last = chunk->offset + size >= chunk->total;
    pending.answer(ReplyKey::id(chunk->request_id), file_chunk(*chunk, chunk->total, last, decoded));
  } else {
    return false;
  }
  return true;
}

// The archive as the command answers it; the node's id only when it reads as a UUID.
json::Value prepared_archive(const S::ArchiveReady& ready) {
  json::Object out;
  out.insert("archive_id", to_json_value(ready.archive_id));
  auto node = json::parse_uuid(ready.node_id);
  out.insert("node_id", node ? to_json_value(*node) : json::Value());
  out.insert("total_size", json::Value(ready.total_size));
  out.insert("file_count", json::Value(ready.file_count));
  return json::Value(std::move(out));
}

// The replies that answer a waiting command and still go on to their bookkeeping and events:
// a created or killed session, a project's changes, the pairing code set, and any other reply
// a command declares by its tag.
void complete_reply_that_goes_on(const ServerMessage& message, PendingReplies& pending) {
  if (const auto* created = message.get_if<S::SessionCreated>()) {
    pending.answer(ReplyKey::tag("session_created"),
                   json::Value(json::to_string(created->session.id)));
  } else if (const auto* killed = message.get_if<S::SessionKilled>()) {
    pending.answer(ReplyKey::id(json::to_string(killed->session_id)), json::Value());
  } else if (const auto* unknown = message.get_if<S::SessionUnknown>()) {
    pending.answer(ReplyKey::id(json::to_string(unknown->session_id)), json::Value());
  } else if (message.holds<S::ProjectCreated>()) {
    pending.answer(ReplyKey::tag("project_created"), json::Value());
  } else if (message.holds<S::ProjectUpdated>()) {
    pending.answer(ReplyKey::tag("project_updated"), json::Value());
  } else if (message.holds<S::ProjectDeleted>()) {
    pending.answer(ReplyKey::tag("project_deleted"), json::Value());
  } else if (const auto* set = message.get_if<S::PairingSecretSet>()) {
    json::Object reply;
    reply.insert("status", to_json_value(set->status));
    reply.insert("code", set->code ? json::Value(*set->code) : json::Value());
    reply.insert("link", set->link ? json::Value(*set->link) : json::Value());
    pending.answer(ReplyKey::tag("pairing_secret_set"), json::Value(std::move(reply)));
  } else {
    // Any other reply a command waits for by its tag: its fields.
    pending.answer_tag(server_message_tag_name(message),
                       [&] { return json::Value(message_fields(message)); });
  }
}

}  // namespace

bool complete_pending_reply(ServerMessage& message, PendingReplies& pending) {
  auto by_id = [](const std::string& id) { return ReplyKey::id(id); };
  auto by_tag = [](std::string_view tag) { return ReplyKey::tag(tag); };
  // The windows of a file, and the refusals of one.
  if (complete_window(message, nullptr, pending)) return true;
  if (const auto* failed = message.get_if<S::FsChunkError>()) {
    pending.fail(by_id(failed->request_id), failed->message);
  } else if (const auto* failed = message.get_if<S::ProjectFileChunkError>()) {
    pending.fail(by_id(failed->request_id), failed->message);
  } else if (const auto* failed = message.get_if<S::ReportAttachmentChunkError>()) {
    pending.fail(by_id(failed->request_id), failed->message);
    // A prepared archive.
  } else if (const auto* ready = message.get_if<S::ArchiveReady>()) {
    pending.answer(by_id(ready->request_id), prepared_archive(*ready));
  } else if (const auto* failed = message.get_if<S::ArchiveError>()) {
    pending.fail(by_id(failed->request_id), failed->message);
    // The git history queries.
  } else if (const auto* log = message.get_if<S::GitLogResult>()) {
    json::Object out;
    out.insert("commits", to_json_value(log->commits));
    out.insert("has_more", json::Value(log->has_more));
    pending.answer(by_id(log->request_id), json::Value(std::move(out)));
  } else if (const auto* repos = message.get_if<S::GitReposResult>()) {
    json::Object out;
    out.insert("repos", to_json_value(repos->repos));
    out.insert("truncated", json::Value(repos->truncated));
    pending.answer(by_id(repos->request_id), json::Value(std::move(out)));
  } else if (const auto* refs = message.get_if<S::GitRefsResult>()) {
    pending.answer(by_id(refs->request_id), to_json_value(refs->snapshot));
  } else if (const auto* details = message.get_if<S::GitCommitDetailsResult>()) {
    pending.answer(by_id(details->request_id), to_json_value(details->details));
  } else if (const auto* diff = message.get_if<S::GitCommitDiffResult>()) {
    pending.answer(by_id(diff->request_id), json::Value(diff->patch));
  } else if (const auto* failed = message.get_if<S::GitHistoryError>()) {
    pending.fail(by_id(failed->request_id), failed->message);
    // Uploads and saved files, a session's activity, the node's addresses.
  } else if (const auto* staged = message.get_if<S::UploadChunkStaged>()) {
    pending.answer(by_id(staged->request_id), json::Value(std::string()));
  } else if (const auto* refused = message.get_if<S::UploadChunkError>()) {
    pending.fail(by_id(refused->request_id), refused->message);
  } else if (const auto* saved = message.get_if<S::SessionFileSaved>()) {
    pending.answer(by_id(saved->request_id), json::Value(saved->path));
  } else if (const auto* failed = message.get_if<S::SessionFileError>()) {
    pending.fail(by_id(failed->request_id), failed->message);
  } else if (const auto* activity = message.get_if<S::SessionActivity>()) {
    pending.answer(by_id(activity->request_id), to_json_value(activity->processes));
  } else if (const auto* no_activity = message.get_if<S::SessionActivityError>()) {
    pending.fail(by_id(no_activity->request_id), no_activity->message);
  } else if (const auto* addresses = message.get_if<S::LocalAddresses>()) {
    pending.answer(by_tag("local_addresses"), to_json_value(addresses->addresses));
    // Watch tokens and factory shares.
  } else if (const auto* created = message.get_if<S::WatchTokenCreated>()) {
    json::Object reply;
    reply.insert("token", to_json_value(created->token));
    reply.insert("secret", json::Value(created->secret));
    pending.answer(by_tag("watch_token_created"), json::Value(std::move(reply)));
  } else if (const auto* list = message.get_if<S::WatchTokenList>()) {
    pending.answer(by_tag("watch_token_list"), to_json_value(list->tokens));
  } else if (const auto* share = message.get_if<S::FactoryShareCreated>()) {
    json::Object reply;
    reply.insert("share", to_json_value(share->share));
    reply.insert("link", json::Value(share->link));
    pending.answer(by_id(share->request_id), json::Value(std::move(reply)));
  } else if (const auto* result = message.get_if<S::FactoryActionResult>()) {
    // The node's answer to a share creation, whatever its ok flag says; else the action's event.
    return pending.fail(by_id(result->request_id), result->message);
  } else {
    complete_reply_that_goes_on(message, pending);
    return false;
  }
  return true;
}

bool complete_window_reply(ServerMessage& message, WindowBytes bytes, PendingReplies& pending) {
  return complete_window(message, &bytes, pending);
}

}  // namespace korvel::app::conn
