// The replies that wake the command that asked, found in the pending replies by the request id it
// sent or by the reply's tag: the router hands each reply to its waiter as the message itself
// (which requests a message answers is declared with the requests), and a file's chunk as its
// bytes, decoded apart from the message or moved out of it. A reply nobody waits for is dropped.

#include "app/connection/message_arms.h"
#include "app/connection/message_route.h"
#include "app/state/pending_replies.h"
#include "protocol/node_files.h"
#include "protocol/project_files.h"
#include "protocol/reports.h"

namespace korvel::app::conn {

namespace {

using S = ServerMessage;

// A chunk of a file as its waiter takes it: the bytes decoded apart from the message when they
// were, else moved out of it.
template <class Chunk>
ReplyPayload file_chunk(Chunk& chunk, std::uint64_t total, bool eof, ChunkBytes* decoded) {
  ChunkBytes bytes = decoded ? std::move(*decoded) : ChunkBytes(std::move(chunk.data.data));
  return FileChunk{std::move(bytes), total, eof, chunk.offset};
}

// The replies that carry a file's chunk; false for any other message.
bool answer_file_chunk(ServerMessage& message, ChunkBytes* decoded, PendingReplies& pending) {
  if (auto* chunk = message.get_if<S::FsChunk>()) {
    pending.answer(ReplyKey::id(chunk->request_id),
                   file_chunk(*chunk, chunk->total_size, chunk->eof, decoded));
  } else if (auto* chunk = message.get_if<S::ProjectFileChunk>()) {
    pending.answer(ReplyKey::id(chunk->request_id),
                   file_chunk(*chunk, chunk->total_size, chunk->eof, decoded));
  } else if (auto* chunk = message.get_if<S::ReportAttachmentChunk>()) {
    // No end-of-file flag: the chunk that reaches the size ends the file.
    const std::size_t size = decoded ? decoded->size() : chunk->data.data.size();
    const bool last = chunk->offset + size >= chunk->total;
    pending.answer(ReplyKey::id(chunk->request_id),
                   file_chunk(*chunk, chunk->total, last, decoded));
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool answer_waiter(const MessageRoute& route, const ReplyKey& key, ServerMessage message) {
  if (!route.env.pending_replies) return false;
  return route.env.pending_replies->answer(key, ReplyPayload(std::move(message)));
}

bool answer_waiter_with_copy(const MessageRoute& route, const ReplyKey& key,
                             const ServerMessage& message) {
  if (!route.env.pending_replies) return false;
  // A copy only when a waiter takes it, where the key lets the table say so first.
  if (key.by_tag) {
    return route.env.pending_replies->answer_tag(key.text, [&] { return ReplyPayload(message); });
  }
  return route.env.pending_replies->answer(key, ReplyPayload(message));
}

bool refuse_waiter(const MessageRoute& route, const ReplyKey& key, std::string text) {
  if (!route.env.pending_replies) return false;
  return route.env.pending_replies->fail(key, std::move(text));
}

bool refuse_waiter_of(const MessageRoute& route, const ReplyKey& key,
                      std::initializer_list<std::string_view> request_types,
                      const std::string& text) {
  if (!route.env.pending_replies) return false;
  return route.env.pending_replies->fail_for(
      key, std::span<const std::string_view>(request_types.begin(), request_types.size()), text);
}

void complete_file_chunk(ServerMessage& message, const MessageRoute& route) {
  if (route.env.pending_replies) answer_file_chunk(message, nullptr, *route.env.pending_replies);
}

bool complete_decoded_file_chunk(ServerMessage& message, ChunkBytes bytes,
                                 PendingReplies& pending) {
  return answer_file_chunk(message, &bytes, pending);
}

}  // namespace korvel::app::conn
