// A project's files on its node: listing, reading, writing against a base hash, creating,
// moving, copying, deleting, watching and uploading window by window (also straight from a file
// of this machine), each as one request answered with null at once; and project files brought
// onto this machine.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "app/commands/file_transfer.h"
#include "app/commands/gen/files_commands.h"
#include "app/commands/node_request.h"
#include "protocol/json/text_writer.h"
#include "protocol/project_files.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

// The project's id as the front end passes it; the parser's text alone when it is none.
Result<json::Uuid> project_uuid(std::string_view text) {
  return parse_labelled_uuid(text, "");
}

template <class Build>
Answer send_for_project(CommandContext& context, const std::string& project_id, Build build) {
  return send_with_uuid(context, project_id, "", build);
}

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// One window of a file of this machine: at most 8 MiB from `offset`, and the file's length when
// it was opened.
struct HostWindow {
  codec::Bytes data;
  std::uint64_t total = 0;
};

Result<HostWindow> read_host_window(const std::string& host_path, std::uint64_t offset) {
  auto failed = [&](int error) {
    return Error{"cannot read " + host_path + ": " + system_text(error)};
  };
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(errno);
  HostWindow window;
  window.total = static_cast<std::uint64_t>(info.st_size);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return failed(errno);
  // The expected size first; a file that grew since it was measured gives more, up to a window.
  std::vector<std::uint8_t>& data = window.data.data;
  data.resize(offset < window.total
                  ? std::min<std::uint64_t>(window.total - offset, kMaxUploadWindowBytes)
                  : 0);
  std::size_t got = 0;
  std::array<std::uint8_t, 64 * 1024> more{};
  while (got < kMaxUploadWindowBytes) {
    const bool into_data = got < data.size();
    std::uint8_t* at = into_data ? data.data() + got : more.data();
    const std::size_t room =
        into_data ? data.size() - got : std::min(more.size(), kMaxUploadWindowBytes - got);
    const ssize_t n = ::read(fd, at, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    if (!into_data) data.insert(data.end(), more.begin(), more.begin() + n);
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return window;
}

Answer saved_path(const Result<std::filesystem::path>& saved) {
  if (!saved) return Answer::error(saved.error().message);
  return Answer::json_text(json_string(saved->string()));
}

}  // namespace

namespace handlers {

Answer run(const desktop::ListProjectFilesArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::ListProjectFiles{project, args.path};
  });
}

Answer run(const desktop::ReadProjectFileArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::ReadProjectFile{project, args.path};
  });
}

Answer run(const desktop::ReadProjectFileBinaryArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::ReadProjectFileBinary{project, args.path};
  });
}

Answer run(const desktop::WriteProjectFileArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::WriteProjectFile{project, args.path, args.content, args.base_sha256};
  });
}

Answer run(const desktop::CreateProjectFileArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::CreateProjectFile{project, args.path, args.request_id};
  });
}

Answer run(const desktop::CreateProjectDirectoryArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::CreateProjectDirectory{project, args.path, args.request_id};
  });
}

Answer run(const desktop::MoveProjectEntryArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::MoveProjectEntry{project, args.from, args.to, args.request_id};
  });
}

Answer run(const desktop::CopyProjectEntryArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::CopyProjectEntry{project, args.from, args.to, args.request_id};
  });
}

Answer run(const desktop::DeleteProjectEntryArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::DeleteProjectEntry{project, args.path, args.request_id};
  });
}

Answer run(const desktop::WatchProjectFilesArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::WatchProjectFiles{project};
  });
}

Answer run(const desktop::UnwatchProjectFilesArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::UnwatchProjectFiles{project};
  });
}

Answer run(const desktop::UploadProjectFileChunkArgs& args, CommandContext& context) {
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

Answer run(const desktop::UploadHostFileChunkArgs& args, CommandContext& context) {
  auto project = project_uuid(args.project_id);
  if (!project) return Answer::error(std::move(project.error().message));
  auto upload = project_uuid(args.upload_id);
  if (!upload) return Answer::error(std::move(upload.error().message));
  auto window = read_host_window(args.host_path, args.offset);
  if (!window) return Answer::error(std::move(window.error().message));
  const std::uint64_t len = window->data.data.size();
  const bool last = args.offset + len >= window->total;
  if (len == 0 && !last) return Answer::error(args.host_path + " shrank while uploading");
  const std::uint64_t total = window->total;
  auto sent = send_request(context, ClientMessage{ClientMessage::UploadProjectFileChunk{
                                        args.request_id, *project, *upload, args.path, args.offset,
                                        std::move(window->data), last}});
  if (sent.kind == Answer::Kind::error) return sent;
  return Answer::json_text("{\"len\":" + std::to_string(len) + ",\"total\":" +
                           std::to_string(total) + ",\"last\":" + (last ? "true" : "false") + "}");
}

Answer run(const desktop::DownloadProjectFileToDownloadsArgs& args, CommandContext& context) {
  auto project = project_uuid(args.project_id);
  if (!project) return Answer::error(std::move(project.error().message));
  return saved_path(download_into_downloads_dir(TransferEnv{context.state, context.shell},
                                                args.filename,
                                                source::ProjectFile{args.src_path, *project}));
}

Answer run(const desktop::DownloadProjectFileToPathArgs& args, CommandContext& context) {
  auto project = project_uuid(args.project_id);
  if (!project) return Answer::error(std::move(project.error().message));
  auto saved =
      download_node_file_to_path(TransferEnv{context.state, context.shell},
                                 source::ProjectFile{args.src_path, *project}, args.dest_path);
  if (!saved) return Answer::error(std::move(saved.error().message));
  return Answer::null();
}

}  // namespace handlers
}  // namespace korvel::app
