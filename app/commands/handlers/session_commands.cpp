// The session family: creating sessions and waiting for the node to announce them, the requests
// that act on a session and answer at once, killing with its retries, terminal input and resize
// on the priority lane, output, history and activity, claims, tags and layout slots, uploads in
// windows of 8 MiB, and the one-shot listing and process queries.

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/api/answer_bounds.h"
#include "app/commands/gen/session_commands.h"
#include "app/commands/host_file.h"
#include "app/commands/node_request.h"
#include "app/commands/pty_input.h"
#include "app/commands/upload_chunk.h"
#include "app/connection/node_client.h"
#include "app/connection/one_shot_query.h"
#include "app/log/app_log.h"
#include "app/state/app_state.h"
#include "app/state/connection_scope.h"
#include "app/state/connection_slot.h"
#include "app/waits/named_path_waits.h"
#include "core/files/path_text.h"
#include "core/secure_random.h"
#include "core/text/utf8.h"
#include "core/text_case.h"
#include "protocol/codec/json_io.h"
#include "protocol/frames.h"
#include "protocol/node_admin.h"
#include "protocol/node_error_words.h"
#include "protocol/node_files.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;
using C = proto::ClientMessage;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "korvel_app_lib::commands::session";
constexpr auto kKillRetryPause = std::chrono::milliseconds(150);
constexpr int kKillRetries = 8;
// The reply to a staged upload window or a saved file, under the request id it carries.
constexpr ReplyDeclaration kTransferReply{
    "", std::chrono::seconds(600), "timed out waiting for the upload",
    "internal error: reply channel closed", "connection lost before the transfer finished"};

void log(CommandContext& context, std::string_view message,
         std::initializer_list<LogField> fields = {}) {
  context.log.log(LogLevel::info, kTarget, message, fields);
}

Answer failed(const Error& error) {
  return Answer::error(error.message);
}

Result<proto::SessionMode> session_mode(const std::string& mode) {
  const std::string lowered = unicode_lower(mode);
  if (lowered == "pty" || lowered == "claude_code") return proto::SessionMode::Pty;
  if (lowered == "sdk") return proto::SessionMode::Sdk;
  return Error{"unknown session mode: " + lowered};
}

Result<proto::AgentProvider> agent_provider(const std::optional<std::string>& provider) {
  if (!provider) return proto::AgentProvider::Claude;
  const std::string lowered = ascii_lower(*provider);
  if (lowered == "claude") return proto::AgentProvider::Claude;
  if (lowered == "codex") return proto::AgentProvider::Codex;
  if (lowered == "opencode") return proto::AgentProvider::OpenCode;
  if (lowered == "openrouter") return proto::AgentProvider::OpenRouter;
  return Error{"unknown agent provider: " + lowered};
}

template <class Request>
Answer send_for_session(WaitingCommand& context, const std::string& session_id, Request request) {
  auto id = parse_labelled_uuid(session_id, "invalid session id: ");
  if (!id) return failed(id.error());
  request.session_id = *id;
  return send_request(context, ClientMessage{std::move(request)});
}

// Queues `item` on the priority lane of the command's connection, waiting for room until
// `deadline` or the end of the command or of the connection: a send the connection's end cut
// short says so, as every other wait on it does.
Status<> send_priority(WaitingCommand& context, const NodeConnection& connection, conn::WsItem item,
                       TaskClock::time_point deadline) {
  if (!connection.scope)
    return connection.client->send_priority(std::move(item), deadline, context.scope);
  WaitOnConnection waiting(context.scope, *connection.scope);
  auto queued = connection.client->send_priority(std::move(item), deadline, waiting.scope());
  if (!queued && waiting.scope().ended()) {
    return waiting.scope().end_error().value_or(connection_lost_error());
  }
  if (!queued && queued.error().is(conn::SendFailure::writer_gone)) return connection_lost_error();
  return queued;
}

// The request's answer that a transfer waiter receives: the node's text (empty for a staged
// chunk, the path of a saved file) or its refusal.
Result<std::string> await_transfer_reply(WaitingCommandScope& scope,
                                         const handlers::SessionOwners& owners,
                                         const std::string& request_id,
                                         const ClientMessage& request) {
  if (auto connection = owners.connection.held(scope); !connection) {
    return std::move(connection.error());
  }
  auto reply =
      await_reply(scope, owners.connection, kTransferReply, ReplyKey::id(request_id), request);
  if (!reply) return Error{std::move(reply).error().words};
  if (auto* saved = reply->get_if<proto::ServerMessage::SessionFileSaved>()) {
    return std::move(saved->path);
  }
  return std::string();
}

Status<> send_stage_upload_chunk(WaitingCommandScope& scope, const handlers::SessionOwners& owners,
                                 const json::Uuid& upload, std::uint64_t offset,
                                 std::vector<std::uint8_t> bytes, bool last) {
  C::StageUploadChunk chunk;
  const std::string request_id = fresh_request_id(chunk);
  chunk.upload_id = upload;
  chunk.offset = offset;
  chunk.data.data = std::move(bytes);
  chunk.last = last;
  auto staged = await_transfer_reply(scope, owners, request_id, ClientMessage{std::move(chunk)});
  if (!staged) return std::move(staged.error());
  return Unit{};
}

Result<std::string> send_save_session_file(WaitingCommandScope& scope,
                                           const handlers::SessionOwners& owners,
                                           const json::Uuid& session, const std::string& filename,
                                           const json::Uuid& upload) {
  C::SaveSessionFile save;
  save.session_id = session;
  const std::string request_id = fresh_request_id(save);
  save.filename = filename;
  save.upload_id = upload;
  return await_transfer_reply(scope, owners, request_id, ClientMessage{std::move(save)});
}

struct StagedHostFile {
  json::Uuid upload_id;
  std::string name;
  std::uint64_t size = 0;
};

// Stages a file of this machine a window at a time, each read only once the node has taken the
// one before; the upload keeps the size the file had when it was opened.
Result<StagedHostFile> stage_host_file_chunks(WaitingCommandScope& scope, NamedPathCalls& paths,
                                              const handlers::SessionOwners& owners,
                                              const std::string& host_path) {
  if (holds_nul(host_path)) return Error{fmt::format("cannot read {}: {}", host_path, kNulInPath)};
  const std::string name = files::path_utf8(files::path_of_utf8(host_path).filename());
  if (name.empty() || !is_valid_utf8(name)) return Error{"file has no valid name: " + host_path};
  // A link, a folder, a FIFO or a device is no file to stage, and opening one never waits on it;
  // the open and each read are calls on a named path, whose file system may not answer.
  using Opened = Result<files::OpenFile, HostFileFault>;
  auto opened = named_path_call<std::shared_ptr<Opened>>(
      paths, scope, kNamedPathLookLimit, [host_path]() -> Result<std::shared_ptr<Opened>> {
        return std::make_shared<Opened>(open_host_file_for_reading(host_path, false));
      });
  if (!opened)
    return Error{fmt::format("cannot read {}: {}", host_path, opened.error().full_text())};
  auto& file = **opened;
  if (!file) {
    if (file.error().not_regular) return Error{"not a file: " + host_path};
    return Error{fmt::format("cannot read {}: {}", host_path, file.error().text)};
  }
  const std::uint64_t size = file->status().size;
  const auto open = std::make_shared<const files::OpenFile>(std::move(*file));
  const json::Uuid upload = json::uuid_from_bytes(crypto::random_uuid_bytes()).value();
  std::uint64_t offset = 0;
  for (;;) {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kUploadChunkBytes));
    using Window = std::pair<std::vector<std::uint8_t>, std::size_t>;
    auto read = named_path_call<Window>(
        paths, scope, kNamedPathWorkLimit, [open, offset, length]() -> Result<Window> {
          auto got = open->read_window(offset, length);
          if (!got) return std::move(got.error());
          const std::size_t count = got->size();
          return Window{std::vector<std::uint8_t>(got->begin(), got->end()), count};
        });
    if (!read) return Error{fmt::format("cannot read {}: {}", host_path, read.error().full_text())};
    auto buffer = std::move(read->first);
    const std::size_t got = read->second;
    if (got < length) {
      return Error{fmt::format("{} changed while it was read: it shrank from {} to {} bytes",
                               host_path, size, offset + got)};
    }
    const bool last = offset + got >= size;
    if (auto sent = send_stage_upload_chunk(scope, owners, upload, offset, std::move(buffer), last);
        !sent) {
      return std::move(sent).error();
    }
    offset += got;
    if (last) break;
  }
  return StagedHostFile{upload, name, size};
}

}  // namespace

namespace handlers {

Answer run(const desktop::NewSessionArgs& args, WaitingCommand& context, const SessionOwners&) {
  log(context, "new_session: creating session",
      {{"working_dir", args.working_dir}, {"mode", args.mode}});
  auto mode = session_mode(args.mode);
  if (!mode) return failed(mode.error());
  auto provider = agent_provider(args.provider);
  if (!provider) return failed(provider.error());
  C::NewSession request;
  if (args.project_id) {
    auto id = read_uuid(*args.project_id);
    if (!id) return failed(id.error());
    request.project_id = *id;
  }
  if (args.node_id) {
    auto id = read_uuid(*args.node_id);
    if (!id) return failed(id.error());
    request.node_id = *id;
  }
  request.working_dir = args.working_dir;
  request.mode = *mode;
  request.name = args.name;
  request.arguments = args.arguments;
  request.command = args.command;
  request.run_as_user = args.run_as_user;
  request.cols = args.cols;
  request.rows = args.rows;
  request.provider = *provider;
  request.resume_id = args.resume_id;
  request.hidden = args.hidden.value_or(false);
  request.tags = args.tags.value_or(std::vector<std::string>{});
  request.owner = args.owner;
  request.layout_slot = args.layout_slot;
  auto created = desktop::await_new_session_reply(context, ClientMessage{std::move(request)});
  if (!created) return Answer::error(std::move(created).error().words);
  return json_answer(json::Value(json::to_string(created->session.id)));
}

Answer run(const desktop::KillSessionArgs& args, WaitingCommand& context, const SessionOwners&) {
  log(context, "kill_session", {{"session_id", args.session_id}});
  auto id = parse_labelled_uuid(args.session_id, "invalid session id: ");
  if (!id) return failed(id.error());
  const std::string key = json::to_string(*id);
  C::KillSession request;
  request.session_id = *id;
  const ClientMessage message{std::move(request)};
  for (int retries = 0;;) {
    auto killed = desktop::await_kill_session_reply(context, key, message);
    if (killed) return Answer::null();
    ReplyError why = std::move(killed).error();
    if (!why.refused_as(protocol::NodeRefusalKind::owner_not_known_yet) ||
        retries >= kKillRetries) {
      return Answer::error(std::move(why.words));
    }
    ++retries;
    log(context, "kill_session: owner not known yet, retrying after backoff",
        {{"session_id", args.session_id}, {"attempt", std::to_string(retries)}});
    pause_on_connection(context, kKillRetryPause);
  }
}

Answer run(const desktop::SendPtyInputArgs&, WaitingCommand& context, const SessionOwners& owners) {
  auto session = read_pty_session_header(context.call.headers);
  if (!session) return failed(session.error());
  auto body = read_pty_input_body(context.call.payload);
  if (!body) return failed(body.error());
  auto connection = owners.connection.held(context.scope);
  if (!connection) return failed(connection.error());
  if (!(*connection)->client) return Answer::error("not connected to daemon");
  auto held = (*connection)->client->hold_input(body->size());
  if (!held) return failed(held.error());
  owners.echo.start(json::to_string(*session));
  const std::span<const std::uint8_t> input(*body);
  // Every piece of one input shares the command's limit.
  const auto deadline = TaskClock::now() + conn::kSendLimit;
  for (const PtyPiece& piece : split_pty_input(input, kPtyInputPieceBytes)) {
    const frames::Bytes frame =
        frames::build_input_frame(session->bytes, input.subspan(piece.offset, piece.length));
    conn::WsItem item{conn::WsItem::Kind::binary,
                      std::string(reinterpret_cast<const char*>(frame.data()), frame.size())};
    if (auto queued = send_priority(context, **connection, std::move(item), deadline); !queued) {
      return Answer::error(queued.error().message);
    }
  }
  return Answer::null();
}

// Input for an agent's session, queued on the normal lane while its bytes are held for the
// connection.
Answer run(const desktop::SendInputArgs& args, WaitingCommand& context,
           const SessionOwners& owners) {
  auto session = parse_labelled_uuid(args.session_id, "invalid session id: ");
  if (!session) return failed(session.error());
  std::optional<SendRoom> held;
  if (auto connection = owners.connection.held(context.scope);
      connection && (*connection)->client) {
    auto room = (*connection)->client->hold_input(args.input.size());
    if (!room) return failed(room.error());
    held = std::move(*room);
  }
  C::SendInput request;
  request.session_id = *session;
  request.input = args.input;
  return send_request(context, ClientMessage{std::move(request)});
}

Answer run(const desktop::ResizePtyArgs& args, WaitingCommand& context,
           const SessionOwners& owners) {
  auto session = parse_labelled_uuid(args.session_id, "invalid session id: ");
  if (!session) return failed(session.error());
  auto request_id = parse_labelled_uuid(args.request_id, "invalid resize request id: ");
  if (!request_id) return failed(request_id.error());
  auto connection = owners.connection.held(context.scope);
  if (!connection) return failed(connection.error());
  if (!(*connection)->client) return Answer::error("not connected to daemon");
  C::ResizePty request;
  request.session_id = *session;
  request.request_id = *request_id;
  request.rows = args.rows;
  request.cols = args.cols;
  std::string text;
  text.reserve(128);
  write_client_message_json(ClientMessage{std::move(request)}, text);
  if (auto queued = send_priority(context, **connection,
                                  conn::WsItem{conn::WsItem::Kind::text, std::move(text)},
                                  TaskClock::now() + conn::kSendLimit);
      !queued) {
    return Answer::error(queued.error().message);
  }
  return Answer::null();
}

Answer run(const desktop::GetSessionActivityArgs& args, WaitingCommand& context,
           const SessionOwners& owners) {
  auto session = parse_labelled_uuid(args.session_id, "invalid session id: ");
  if (!session) return failed(session.error());
  if (auto connection = owners.connection.held(context.scope); !connection) {
    return failed(connection.error());
  }
  C::GetSessionActivity request;
  request.session_id = *session;
  const std::string key = fresh_request_id(request);
  auto processes =
      desktop::await_get_session_activity_reply(context, key, ClientMessage{std::move(request)});
  if (!processes) return Answer::error(std::move(processes).error().words);
  if (auto past = desktop::past_answer_bound(processes->processes.size(),
                                             desktop::kGetSessionActivityAnswerMaxItems,
                                             "session processes")) {
    return Answer::error(std::move(*past));
  }
  return Answer::json_text(codec::to_json_text(processes->processes));
}

Answer run(const desktop::ClaimSessionArgs& args, WaitingCommand& context,
           const SessionOwners& owners) {
  log(context, "claim_session",
      {{"session_id", args.session_id}, {"force", args.force ? "true" : "false"}});
  auto session = parse_labelled_uuid(args.session_id, "invalid session id: ");
  if (!session) return failed(session.error());
  C::ClaimSession request;
  request.session_id = *session;
  if (auto connection = owners.connection.held(context.scope); connection) {
    request.connection_id = (*connection)->connection_id;
  }
  request.client_name = owners.connection.active_profile();
  request.reclaim_connection_ids = args.reclaim_connection_ids;
  request.force = args.force;
  request.holder = args.holder;
  return send_request(context, ClientMessage{std::move(request)});
}

Answer run(const desktop::TagSessionArgs& args, WaitingCommand& context, const SessionOwners&) {
  std::string tags;
  for (const std::string& tag : args.tags) tags += (tags.empty() ? "" : ",") + tag;
  log(context, "tag_session", {{"session_id", args.session_id}, {"tags", "[" + tags + "]"}});
  C::TagSession request;
  request.tags = args.tags;
  return send_for_session(context, args.session_id, std::move(request));
}

Answer run(const desktop::SetLayoutSlotArgs& args, WaitingCommand& context, const SessionOwners&) {
  if (args.session_id.has_value() == args.agent_id.has_value()) {
    return Answer::error("name exactly one of a session and an agent");
  }
  C::SetLayoutSlot request;
  if (args.session_id) {
    auto id = parse_labelled_uuid(*args.session_id, "invalid session id: ");
    if (!id) return failed(id.error());
    request.target.value = proto::ScheduleTarget::Session{*id};
  } else {
    auto id = parse_labelled_uuid(*args.agent_id, "invalid chat id: ");
    if (!id) return failed(id.error());
    request.target.value = proto::ScheduleTarget::Agent{*id};
  }
  auto request_id = parse_labelled_uuid(args.request_id, "invalid request id: ");
  if (!request_id) return failed(request_id.error());
  request.request_id = *request_id;
  if (args.slot) {
    auto slot = parse_labelled_uuid(*args.slot, "invalid slot id: ");
    if (!slot) return failed(slot.error());
    request.slot = *slot;
  }
  return send_request(context, ClientMessage{std::move(request)});
}

Answer run(const desktop::StageUploadChunkArgs& args, WaitingCommand& context,
           const SessionOwners& owners) {
  auto upload = parse_labelled_uuid(args.upload_id, "invalid upload id: ");
  if (!upload) return failed(upload.error());
  auto bytes = decode_upload_chunk(args.data_base64);
  if (!bytes) return failed(bytes.error());
  if (auto staged = send_stage_upload_chunk(context.scope, owners, *upload, args.offset,
                                            std::move(*bytes), args.last);
      !staged) {
    return failed(staged.error());
  }
  return Answer::null();
}

Answer run(const desktop::StageHostFileArgs& args, WaitingCommand& context,
           const SessionOwners& owners) {
  auto staged =
      stage_host_file_chunks(context.scope, context.state.named_paths, owners, args.host_path);
  if (!staged) return failed(staged.error());
  std::string out = "{\"upload_id\":";
  json::append_quoted_uuid(out, staged->upload_id);
  out += ",\"name\":" + json::quoted(staged->name) + ",\"size\":" + std::to_string(staged->size);
  return Answer::json_text(out + "}");
}

Answer run(const desktop::SaveSessionFileArgs& args, WaitingCommand& context,
           const SessionOwners& owners) {
  auto session = parse_labelled_uuid(args.session_id, "invalid session id: ");
  if (!session) return failed(session.error());
  auto upload = parse_labelled_uuid(args.upload_id, "invalid upload id: ");
  if (!upload) return failed(upload.error());
  auto path = send_save_session_file(context.scope, owners, *session, args.filename, *upload);
  if (!path) return failed(path.error());
  return Answer::json_text(json::quoted(*path));
}

Answer run(const desktop::SaveSessionHostFileArgs& args, WaitingCommand& context,
           const SessionOwners& owners) {
  auto session = parse_labelled_uuid(args.session_id, "invalid session id: ");
  if (!session) return failed(session.error());
  auto staged =
      stage_host_file_chunks(context.scope, context.state.named_paths, owners, args.host_path);
  if (!staged) return failed(staged.error());
  auto path =
      send_save_session_file(context.scope, owners, *session, staged->name, staged->upload_id);
  if (!path) return failed(path.error());
  return Answer::json_text(json::quoted(*path));
}

Answer run(const desktop::ListDirectoryArgs& args, WaitingCommand& context,
           const SessionOwners& owners) {
  C::ListDirectory request;
  request.path = args.path;
  const conn::OneShotOwners asked{owners.connection, owners.profiles, *owners.runtime};
  auto listing = conn::one_shot_query(context.scope, asked, context.log, args.node_address,
                                      ClientMessage{std::move(request)}, "directory_listing",
                                      "connection closed before listing arrived");
  if (!listing) return failed(listing.error());
  const auto& found = listing->get<ServerMessage::DirectoryListing>();
  constexpr std::size_t kMost = desktop::kListDirectoryAnswerMaxItems;
  // A folder of more entries answers the first of them and how many more it holds.
  std::string entries;
  std::string more;
  if (found.entries.size() > kMost) {
    const std::vector<std::string> first(found.entries.begin(), found.entries.begin() + kMost);
    entries = codec::to_json_text(first);
    more = ",\"more_entries\":" + std::to_string(found.entries.size() - kMost);
  } else {
    entries = codec::to_json_text(found.entries);
  }
  return Answer::json_text("{\"path\":" + json::quoted(found.path) +
                           ",\"parent\":" + (found.parent ? json::quoted(*found.parent) : "null") +
                           ",\"entries\":" + entries + more + "}");
}

Answer run(const desktop::FindClaudeProcessesArgs&, WaitingCommand& context,
           const SessionOwners& owners) {
  const conn::OneShotOwners asked{owners.connection, owners.profiles, *owners.runtime};
  auto listed = conn::one_shot_query(context.scope, asked, context.log, std::nullopt,
                                     ClientMessage{C::ListProcesses{}}, "process_list",
                                     "connection closed before response arrived");
  if (!listed) return failed(listed.error());
  const auto& found = listed->get<ServerMessage::ProcessList>();
  if (auto past = desktop::past_answer_bound(
          found.processes.size(), desktop::kFindClaudeProcessesAnswerMaxItems, "processes")) {
    return Answer::error(std::move(*past));
  }
  std::string out = "[";
  for (const proto::ProcessInfo& process : found.processes) {
    if (out.size() > 1) out += ',';
    out += "{\"pid\":" + std::to_string(process.pid) + ",\"working_dir\":" +
           (process.working_dir ? json::quoted(*process.working_dir) : "null") +
           ",\"cmdline\":" + (process.cmdline ? json::quoted(*process.cmdline) : "null") + "}";
  }
  return Answer::json_text(out + "]");
}

}  // namespace handlers
}  // namespace korvel::app
