// The Files view's commands that do more than queue one request about a node's file system:
// uploads chunk by chunk, saving bytes the front end holds into the Downloads folder, and
// bringing node files and prepared archives onto this machine chunk by chunk.

#include <chrono>
#include <filesystem>

#include "app/commands/download_files.h"
#include "app/commands/file_transfer.h"
#include "app/commands/gen/fs_commands.h"
#include "app/commands/node_request.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "core/files/path_text.h"
#include "core/secure_random.h"
#include "core/text/base64.h"
#include "protocol/json/text_writer.h"
#include "protocol/node_files.h"
#include "protocol/project_files.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

Answer saved_path(const Result<std::filesystem::path>& saved) {
  if (!saved) return Answer::error(saved.error().message);
  return Answer::json_text(json::quoted(files::path_utf8(*saved)));
}

// The prepared archive as the command answers it, its keys in the record's order.
std::string archive_text(const proto::ServerMessage::ArchiveReady& archive) {
  // The node's id only when it reads as a UUID.
  auto node = json::parse_uuid(archive.node_id);
  const std::pair<std::string_view, json::Value> fields[] = {
      {"archive_id", reply_value(archive.archive_id)},
      {"node_id", node ? reply_value(*node) : json::Value()},
      {"total_size", json::Value(archive.total_size)},
      {"file_count", json::Value(archive.file_count)}};
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    if (out.size() > 1) out += ',';
    json::append_string(out, key);
    out += ':';
    json::append_compact(out, value);
  }
  return out + "}";
}

TransferEnv transfer_env(WaitingCommand& context, const handlers::FsOwners& owners) {
  return TransferEnv{context.scope, owners.connection, owners.store_locks, context.shell,
                     context.state.named_paths};
}

Result<DownloadSource> archive_source(const std::string& archive_id,
                                      const std::optional<std::string>& node_id) {
  auto archive = parse_labelled_uuid(archive_id, "invalid archive id: ");
  if (!archive) return std::move(archive.error());
  auto node = parse_optional_node_id(node_id);
  if (!node) return std::move(node.error());
  return DownloadSource{source::Archive{*node, *archive}};
}

}  // namespace

namespace handlers {

Answer run(const desktop::FsUploadChunkArgs& args, WaitingCommand& context, const FsOwners&) {
  auto node = parse_optional_node_id(args.node_id);
  if (!node) return Answer::error(std::move(node.error().message));
  auto upload = json::parse_uuid(args.upload_id);
  if (!upload) return Answer::error(uuid_fault(args.upload_id));
  auto data = upload_window(args.data_base64);
  if (!data) return Answer::error(std::move(data.error().message));
  return send_request(context, ClientMessage{ClientMessage::FsUploadChunk{
                                   args.request_id, *upload, args.path, args.offset,
                                   std::move(*data), args.last, *node}});
}

Answer run(const desktop::StageLocalDownloadArgs& args, WaitingCommand& context,
           const FsOwners& owners) {
  auto data = base64_decode(args.data_base64);
  if (!data) return Answer::error("invalid base64 data: " + data.error().full_text());
  return saved_path(
      save_into_downloads_dir(transfer_env(context, owners), args.filename, std::move(*data)));
}

Answer run(const desktop::PrepareArchiveArgs& args, WaitingCommand& context, const FsOwners&) {
  const std::string request_id = crypto::random_uuid_text();
  std::optional<ClientMessage> request;
  if (args.project_id) {
    auto project = json::parse_uuid(*args.project_id);
    if (!project) return Answer::error(uuid_fault(*args.project_id));
    request.emplace(ClientMessage::PrepareProjectArchive{request_id, *project, args.paths});
  } else {
    auto node = parse_optional_node_id(args.node_id);
    if (!node) return Answer::error(std::move(node.error().message));
    request.emplace(ClientMessage::FsPrepareArchive{request_id, args.paths, *node});
  }
  auto reply = desktop::await_prepare_archive_reply(context, request_id, *request);
  if (!reply) return Answer::error(std::move(reply).error().words);
  return Answer::json_text(archive_text(*reply));
}

Answer run(const desktop::FsReadChunkArgs& args, WaitingCommand& context, const FsOwners& owners) {
  auto connection = owners.connection.held(context.scope);
  if (!connection) return Answer::error(std::move(connection.error().message));
  auto node = parse_optional_node_id(args.node_id);
  if (!node) return Answer::error(std::move(node.error().message));
  auto chunk =
      request_file_chunk(context.scope, **connection, source::Fs{args.path, *node}, args.offset);
  if (!chunk) return Answer::error(std::move(chunk.error().message));
  std::string out = "{\"data_base64\":";
  json::append_string(out, base64_encode(chunk->data));
  out += ",\"total_size\":" + std::to_string(chunk->total_size) +
         ",\"eof\":" + (chunk->eof ? "true" : "false") + "}";
  return Answer::json_text(std::move(out));
}

Answer run(const desktop::FsDownloadToDownloadsArgs& args, WaitingCommand& context,
           const FsOwners& owners) {
  auto node = parse_optional_node_id(args.node_id);
  if (!node) return Answer::error(std::move(node.error().message));
  return saved_path(download_into_downloads_dir(transfer_env(context, owners), args.filename,
                                                source::Fs{args.src_path, *node}));
}

Answer run(const desktop::FsDownloadToPathArgs& args, WaitingCommand& context,
           const FsOwners& owners) {
  auto node = parse_optional_node_id(args.node_id);
  if (!node) return Answer::error(std::move(node.error().message));
  auto saved = download_node_file_to_named_path(transfer_env(context, owners),
                                                source::Fs{args.src_path, *node}, args.dest_path);
  if (!saved) return Answer::error(std::move(saved.error().message));
  return Answer::null();
}

Answer run(const desktop::DownloadArchiveToDownloadsArgs& args, WaitingCommand& context,
           const FsOwners& owners) {
  auto source = archive_source(args.archive_id, args.node_id);
  if (!source) return Answer::error(std::move(source.error().message));
  return saved_path(
      download_into_downloads_dir(transfer_env(context, owners), args.filename, *source));
}

Answer run(const desktop::DownloadArchiveToPathArgs& args, WaitingCommand& context,
           const FsOwners& owners) {
  auto source = archive_source(args.archive_id, args.node_id);
  if (!source) return Answer::error(std::move(source.error().message));
  auto saved =
      download_node_file_to_named_path(transfer_env(context, owners), *source, args.dest_path);
  if (!saved) return Answer::error(std::move(saved.error().message));
  return Answer::null();
}

}  // namespace handlers
}  // namespace korvel::app
