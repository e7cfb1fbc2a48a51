// A project's files on its node uploaded chunk by chunk (also straight from a file of this
// machine), each window one request answered with null at once; and project files brought onto
// this machine. The requests that only name a project and a path are declared senders.

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <span>
#include <system_error>

#include "app/commands/file_transfer.h"
#include "app/commands/gen/files_commands.h"
#include "app/commands/host_file.h"
#include "app/commands/node_request.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "app/state/host_reads.h"
#include "app/waits/named_path_waits.h"
#include "core/files/path_text.h"
#include "protocol/json/text_writer.h"
#include "protocol/project_files.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

// The project's id as the front end passes it; the parser's text alone when it is none.
Result<json::Uuid> project_uuid(std::string_view text) {
  return parse_labelled_uuid(text, "");
}

// What one window's request takes on the lane at most: its bytes in base64 and the request's
// other fields.
constexpr std::size_t kUploadWindowRequestBytes = (kMaxUploadChunkBytes + 2) / 3 * 4 + 64 * 1024;

// One window of a file of this machine: at most 8 MiB from `offset`, and the file's length as far
// as this call knows it: its measured length, or more when it holds more than that (a file that
// grew, or one whose length reads 0 while it has content, as under /proc).
struct HostWindow {
  codec::Bytes data;
  std::uint64_t total = 0;
};

// The file an upload reads, opened by its first window and kept for the next ones: a file a
// listing showed is opened as listed (a link within the listed tree followed) and must be the
// file listed; any other path is opened without following a link at its end.
Result<std::shared_ptr<const files::OpenFile>> upload_source(WaitingCommand& context,
                                                             HostReads& reads,
                                                             const std::string& upload,
                                                             const std::string& host_path) {
  if (auto open = reads.reading(upload, host_path)) return open;
  auto failed = [&](std::string_view why) {
    return Error{"cannot read " + host_path + ": " + std::string(why)};
  };
  const auto listed = reads.listed_file(host_path);
  // Opened through the calls on named paths: the path may lie on a file system that stopped
  // answering.
  using Opened = Result<files::OpenFile, HostFileFault>;
  auto opened = named_path_call<std::shared_ptr<Opened>>(
      context.state.named_paths, context.scope, kNamedPathLookLimit,
      [host_path, follow = listed.has_value()]() -> Result<std::shared_ptr<Opened>> {
        return std::make_shared<Opened>(open_host_file_for_reading(host_path, follow));
      });
  if (!opened) return failed(opened.error().full_text());
  auto& file = **opened;
  if (!file) return failed(file.error().text);
  if (listed && !listed->same_as(file->status())) {
    return failed("it is no longer the file that was listed, so nothing of it was sent");
  }
  auto shared = std::make_shared<const files::OpenFile>(std::move(*file));
  reads.keep_reading(upload, host_path, shared);
  return shared;
}

// Reads until `size` bytes are in or the file ends, from `offset`.
Result<std::size_t> read_window_at(const files::OpenFile& file, std::uint64_t offset,
                                   std::uint8_t* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    auto n = file.read_at(offset + got,
                          std::span<char>(reinterpret_cast<char*>(into) + got, size - got));
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Result<HostWindow> read_host_window(const files::OpenFile& file, const std::string& host_path,
                                    std::uint64_t offset) {
  auto failed = [&](std::string_view why) {
    return Error{"cannot read " + host_path + ": " + std::string(why)};
  };
  // Measured again on the descriptor: a file that grew since the last window says so.
  auto now = file.current_status();
  if (!now) return failed(now.error().message);
  const std::uint64_t measured = now->size;
  HostWindow window;
  std::vector<std::uint8_t>& data = window.data.data;
  // The expected size first; a file that holds more than its length gives more, up to a window.
  data.resize(offset < measured ? std::min<std::uint64_t>(measured - offset, kMaxUploadChunkBytes)
                                : 0);
  auto got = read_window_at(file, offset, data.data(), data.size());
  if (!got) return failed(got.error().message);
  std::size_t have = *got;
  std::array<std::uint8_t, 64 * 1024> more{};
  bool beyond_window = false;
  // Only a read that reached the measured end looks for more; before it, more is known to follow.
  if (have == data.size() && offset + have >= measured) {
    for (;;) {
      auto n = read_window_at(file, offset + have, more.data(), more.size());
      if (!n) return failed(n.error().message);
      if (*n == 0) break;
      const std::size_t room = kMaxUploadChunkBytes - have;
      data.insert(data.end(), more.begin(), more.begin() + std::min(*n, room));
      have += std::min(*n, room);
      // A byte past the full window means the file goes on: this window is not its last.
      if (*n > room) {
        beyond_window = true;
        break;
      }
      if (*n < more.size()) break;
    }
  }
  data.resize(have);
  const std::uint64_t seen = offset + have + (beyond_window ? 1 : 0);
  window.total = have == 0 ? measured : std::max(measured, seen);
  return window;
}

Answer saved_path(const Result<std::filesystem::path>& saved) {
  if (!saved) return Answer::error(saved.error().message);
  return Answer::json_text(json::quoted(files::path_utf8(*saved)));
}

}  // namespace

namespace handlers {

Answer run(const desktop::UploadProjectFileChunkArgs& args, WaitingCommand& context,
           const FilesOwners&) {
  auto project = project_uuid(args.project_id);
  if (!project) return Answer::error(std::move(project.error().message));
  auto upload = project_uuid(args.upload_id);
  if (!upload) return Answer::error(std::move(upload.error().message));
  auto data = upload_window(args.data_base64);
  if (!data) return Answer::error(std::move(data.error().message));
  return send_request(context, ClientMessage{ClientMessage::UploadProjectFileChunk{
                                   args.request_id, *project, *upload, args.path, args.offset,
                                   std::move(*data), args.last}});
}

Answer run(const desktop::UploadHostFileChunkArgs& args, WaitingCommand& context,
           const FilesOwners& owners) {
  auto project = project_uuid(args.project_id);
  if (!project) return Answer::error(std::move(project.error().message));
  auto upload = project_uuid(args.upload_id);
  if (!upload) return Answer::error(std::move(upload.error().message));
  // Room for the window's request comes first: windows sent faster than the node takes them wait
  // here, before their file is read, so that a dead link holds no more than the lane's bound.
  auto room = context.connection.reserve_room(context.scope, kUploadWindowRequestBytes);
  if (!room) return Answer::error(std::move(room.error().message));
  auto source = upload_source(context, owners.host_reads, args.upload_id, args.host_path);
  if (!source) return Answer::error(std::move(source.error().message));
  // Read through the calls on named paths too, holding the open file it shares.
  auto read = named_path_call<Result<HostWindow>>(
      context.state.named_paths, context.scope, kNamedPathWorkLimit,
      [file = *source, host_path = args.host_path, offset = args.offset] {
        return Result<Result<HostWindow>>(read_host_window(*file, host_path, offset));
      });
  if (!read)
    return Answer::error("cannot read " + args.host_path + ": " + read.error().full_text());
  auto& window = *read;
  if (!window) return Answer::error(std::move(window.error().message));
  const std::uint64_t len = window->data.data.size();
  const bool last = args.offset + len >= window->total;
  if (last) owners.host_reads.done(args.upload_id, args.host_path);
  if (len == 0 && !last) return Answer::error(args.host_path + " shrank while uploading");
  const std::uint64_t total = window->total;
  auto sent = context.connection.send(
      context.scope,
      write_client_message_json(ClientMessage{
          ClientMessage::UploadProjectFileChunk{args.request_id, *project, *upload, args.path,
                                                args.offset, std::move(window->data), last}}),
      *room);
  if (!sent) return Answer::error(std::move(sent.error().message));
  return Answer::json_text("{\"len\":" + std::to_string(len) + ",\"total\":" +
                           std::to_string(total) + ",\"last\":" + (last ? "true" : "false") + "}");
}

Answer run(const desktop::DownloadProjectFileToDownloadsArgs& args, WaitingCommand& context,
           const FilesOwners& owners) {
  auto project = project_uuid(args.project_id);
  if (!project) return Answer::error(std::move(project.error().message));
  return saved_path(
      download_into_downloads_dir(TransferEnv{context.scope, owners.connection, owners.store_locks,
                                              context.shell, context.state.named_paths},
                                  args.filename, source::ProjectFile{args.src_path, *project}));
}

Answer run(const desktop::DownloadProjectFileToPathArgs& args, WaitingCommand& context,
           const FilesOwners& owners) {
  auto project = project_uuid(args.project_id);
  if (!project) return Answer::error(std::move(project.error().message));
  auto saved = download_node_file_to_named_path(
      TransferEnv{context.scope, owners.connection, owners.store_locks, context.shell,
                  context.state.named_paths},
      source::ProjectFile{args.src_path, *project}, args.dest_path);
  if (!saved) return Answer::error(std::move(saved.error().message));
  return Answer::null();
}

}  // namespace handlers
}  // namespace korvel::app
