#pragma once

// The client artifact a node streams over the node connection: the one download the application
// waits for, the checks of every chunk against the signed values, the partial file that grows
// chunk by chunk and takes the signed file name only when size and digest match, and the front-end
// events of the stream.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/log/peer_log.h"
#include "app/state/artifact_stream_slot.h"
#include "app/waits/wait_scope.h"
#include "core/result/result.h"
#include "protocol/messages.h"
#include "protocol/updates.h"

namespace korvel::app {

class WaitingCommandScope;
class ConnectionSlot;
class EventSink;

struct ChunkOutcome {
  enum class Kind { ignored, progress, done, failed };
  Kind kind = Kind::ignored;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string text;  // the final path, or the failure

  static ChunkOutcome failed(std::string why) { return {Kind::failed, 0, 0, std::move(why)}; }
};

// Verifies the artifact, puts it in the slot in place of any earlier download and asks the node
// for it; a failed send empties the slot again.
Status<> start_artifact_stream(WaitingCommandScope& caller, ArtifactStreamSlot& stream,
                               const ConnectionSlot& connection,
                               const proto::ClientArtifactInfo& info);

// One chunk against the pending download, the slot's lock held by the caller. Every failure
// deletes the partial file and empties the slot.
ChunkOutcome accept_client_artifact_chunk(std::optional<PendingArtifactDownload>& pending,
                                          const std::filesystem::path& folder,
                                          const proto::ServerMessage::ClientArtifactChunk& chunk);

// The node messages of client artifacts (the list, a chunk, an error) that came on connection
// `generation`, turned into their events; a chunk or an error answers only the download asked on
// that connection. False for any other message.
bool handle_client_artifact_message(const proto::ServerMessage& message, std::uint64_t generation,
                                    ArtifactStreamSlot& stream, EventSink* shell, PeerLog log);

// Connection `generation` has ended: the download asked on it fails with "the connection was
// lost" and its partial file is deleted.
void end_artifact_stream(std::uint64_t generation, ArtifactStreamSlot& stream, EventSink* shell);

}  // namespace korvel::app
