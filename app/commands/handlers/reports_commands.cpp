// The report commands that wait for the node: one window of an attachment handed to the front
// end, and whole attachments saved onto this machine chunk by chunk.

#include <filesystem>

#include "app/commands/file_transfer.h"
#include "app/commands/gen/reports_commands.h"
#include "app/commands/node_request.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "core/files/path_text.h"
#include "core/text/base64.h"
#include "protocol/json/text_writer.h"

namespace korvel::app::handlers {
namespace {

// The report and the attachment as UUIDs, each fault the parser's text alone.
Result<source::ReportAttachment> attachment_source(const std::string& report_id,
                                                   const std::string& attachment_id,
                                                   const std::optional<std::string>& node_id) {
  auto report = read_uuid(report_id);
  // The report id is read first, so when both ids are malformed the answer names the report's
  // fault.
  if (!report) return std::move(report.error());
  auto attachment = read_uuid(attachment_id);
  if (!attachment) return std::move(attachment.error());
  // The node id is passed on unparsed and may be absent; only the two other ids must be UUIDs.
  return source::ReportAttachment{node_id, *report, *attachment};
}

// Both download commands build their environment here, so they run with the same connection, store
// locks and named paths.
TransferEnv transfer_env(WaitingCommand& context, const handlers::ReportsOwners& owners) {
  return TransferEnv{context.scope, owners.connection, owners.store_locks, context.shell,
                     context.state.named_paths};
}

}  // namespace

// Answers one window of the attachment from the given offset, with the total size so that the
// caller can tell how much remains. Offsets count raw bytes, not base64 characters: a window of
// 300 bytes arrives as 400 characters, yet the next offset is 300 further on.
Answer run(const desktop::ReadReportAttachmentChunkArgs& args, WaitingCommand& context,
           const ReportsOwners& owners) {
  // The connection comes before the ids are read, so without one the answer is the connection's
  // error even if an id is malformed.
  auto connection = owners.connection.held(context.scope);
  if (!connection) return Answer::error(std::move(connection.error().message));
  auto source = attachment_source(args.report_id, args.attachment_id, args.node_id);
  if (!source) return Answer::error(std::move(source.error().message));
  auto chunk = request_file_chunk(context.scope, **connection, *source, args.offset);
  if (!chunk) return Answer::error(std::move(chunk.error().message));
  std::string out = "{\"data_base64\":";
  // append_string writes the data as a JSON string, while the total below is appended as a bare
  // number.
  json::append_string(out, base64_encode(chunk->data));
  out += ",\"total\":" + std::to_string(chunk->total_size) + "}";
  return Answer::json_text(std::move(out));
}

Answer run(const desktop::DownloadReportAttachmentToDownloadsArgs& args, WaitingCommand& context,
           const ReportsOwners& owners) {
  // Both ids are read before the transfer begins, so a malformed one ends the command with nothing
  // downloaded.
  auto source = attachment_source(args.report_id, args.attachment_id, args.node_id);
  if (!source) return Answer::error(std::move(source.error().message));
  auto saved = download_into_downloads_dir(transfer_env(context, owners), args.filename, *source);
  if (!saved) return Answer::error(std::move(saved.error().message));
  // The caller knows only the file name it asked for, so the saved path is answered.
  return Answer::json_text(json::quoted(files::path_utf8(*saved)));
}

Answer run(const desktop::DownloadReportAttachmentToPathArgs& args, WaitingCommand& context,
           const ReportsOwners& owners) {
  auto source = attachment_source(args.report_id, args.attachment_id, args.node_id);
  if (!source) return Answer::error(std::move(source.error().message));
  // The destination is the caller's own path, passed on unchanged; success has nothing to add and
  // is answered null.
  auto saved =
      download_node_file_to_named_path(transfer_env(context, owners), *source, args.dest_path);
  if (!saved) return Answer::error(std::move(saved.error().message));
  return Answer::null();
}

}  // namespace korvel::app::handlers
