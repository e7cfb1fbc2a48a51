// The voice commands: each hands one request to the node and answers null at once. The node's
// answers (status, what it heard, what it spoke) come back later as events; no audio is handled
// here beyond checking its size.

#include "app/commands/gen/voice_commands.h"
#include "app/commands/node_request.h"
#include "core/text/base64.h"
#include "protocol/knowledge.h"
#include "protocol/messages.h"

namespace korvel::app {
namespace {

// The largest piece of audio one voice_listen call may carry, decoded.
constexpr std::size_t kMaxAudioChunkBytes = 1024 * 1024;

}  // namespace

namespace handlers {

Answer run(const desktop::VoiceStatusArgs& args, WaitingCommand& context, const VoiceOwners&) {
  proto::ClientMessage::GetVoiceStatus request;
  request.node_id = args.node_id;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

Answer run(const desktop::VoiceInstallArgs& args, WaitingCommand& context, const VoiceOwners&) {
  proto::ClientMessage::InstallVoiceAssets request;
  request.node_id = args.node_id;
  request.asset_ids = args.asset_ids;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

Answer run(const desktop::VoiceRemoveArgs& args, WaitingCommand& context, const VoiceOwners&) {
  proto::ClientMessage::RemoveVoiceAssets request;
  request.node_id = args.node_id;
  request.asset_ids = args.asset_ids;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

Answer run(const desktop::VoiceSetConfigArgs& args, WaitingCommand& context, const VoiceOwners&) {
  proto::ClientMessage::SetVoiceConfig request;
  request.node_id = args.node_id;
  request.config = args.config;
  request.api_key = args.api_key;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

Answer run(const desktop::VoiceListenArgs& args, WaitingCommand& context, const VoiceOwners&) {
  auto audio = base64_decode(args.pcm_base64);
  if (!audio) return Answer::error("invalid audio: " + audio.error().message);
  if (audio->size() > kMaxAudioChunkBytes) return Answer::error("audio chunk is too large");
  proto::ClientMessage::VoiceListen request;
  request.request_id = args.request_id;
  request.node_id = args.node_id;
  request.listen_id = args.listen_id;
  request.model_id = args.model_id;
  request.language = args.language;
  request.vad = args.vad;
  request.min_silence_ms = args.min_silence_ms;
  request.min_phrase_ms = args.min_phrase_ms;
  request.pcm.data = std::move(*audio);
  request.end = args.end;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

Answer run(const desktop::VoiceSpeakArgs& args, WaitingCommand& context, const VoiceOwners&) {
  proto::ClientMessage::VoiceSpeak request;
  request.request_id = args.request_id;
  request.node_id = args.node_id;
  request.voice_id = args.voice_id;
  request.language = args.language;
  request.text = args.text;
  // Any JSON number is taken; one beyond a float's range is sent as null by the writer.
  request.speed = static_cast<float>(args.speed);
  return send_request(context, proto::ClientMessage{std::move(request)});
}

}  // namespace handlers
}  // namespace korvel::app
