#pragma once

// Bringing a file from a node onto this machine, chunk by chunk: what is fetched (a file of a
// node, a prepared archive, a note, a project file, a report attachment), one window's request
// and its wait, and the loop that writes every window into a file, reporting progress to every
// window of the front end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state/file_chunk.h"
#include "core/files/folder.h"
#include "core/files/path_name.h"
#include "core/result/result.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"

namespace korvel {
class NamedPathCalls;
}

namespace korvel::app {

class ConnectionSlot;
class EventSink;
class StoreLocks;
class WaitingCommandScope;
struct NodeConnection;

namespace source {
struct Fs {
  std::string path;
  std::optional<json::Uuid> node_id;
};
struct Archive {
  std::optional<json::Uuid> node_id;
  json::Uuid archive_id;
};
struct Note {
  std::string path;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
struct ProjectFile {
  std::string path;
  json::Uuid project_id;
};
struct ReportAttachment {
  std::optional<std::string> node_id;
  json::Uuid report_id;
  json::Uuid attachment_id;
};
}  // namespace source

using DownloadSource = std::variant<source::Fs, source::Archive, source::Note, source::ProjectFile,
                                    source::ReportAttachment>;

inline constexpr std::uint32_t kFileChunkBytes = 8 * 1024 * 1024;
inline constexpr std::uint32_t kReportAttachmentChunkBytes = 1024 * 1024;

std::uint32_t window_length(const DownloadSource& source);
// The label of its progress events: the path, or the archive's or attachment's id.
std::string download_source_label(const DownloadSource& source);
proto::ClientMessage build_chunk_request(const DownloadSource& source, std::string request_id,
                                         std::uint64_t offset);

// Where a transfer reports to and what it waits with: the scope of the waiting command that owns
// its waits, the connection it asks on (and waits for the replies of), the lock of the Downloads
// folder, the calls on the paths the user names.
struct TransferEnv {
  WaitingCommandScope& scope;
  ConnectionSlot& connection;
  StoreLocks& store_locks;
  EventSink& events;
  NamedPathCalls& named_paths;
};

// One window from `offset`, asked for on `connection`; its wait belongs to `scope` and to the
// connection.
Result<FileChunk> request_file_chunk(WaitingCommandScope& scope, const NodeConnection& connection,
                                     const DownloadSource& source, std::uint64_t offset);

// Into the Downloads folder under the first free name made from `file_name`: the saved path. The
// folder may lie on a file system that stopped answering: its open, the partial file's create,
// each window's write, the sync, the move into a free name (under the Downloads folder's lock)
// and the clean-up after a failure are calls on named paths, as for `download_node_file_to_path`
// below. The size the first window announces is the file's size for the whole download: a window
// that announces another, or bytes past it, fails the download.
Result<std::filesystem::path> download_into_downloads_dir(const TransferEnv& env,
                                                          std::string_view file_name,
                                                          const DownloadSource& source);

// `bytes` the front end holds, saved into the Downloads folder in the same way: the saved path.
Result<std::filesystem::path> save_into_downloads_dir(const TransferEnv& env,
                                                      std::string_view file_name,
                                                      std::vector<std::uint8_t> bytes);

// Onto `destination`, replacing a file there only once the whole file has arrived. The path is the
// user's, on any file system: every call on it (the folder's open, the partial file's create, each
// window's write, the sync, the move onto the name, the clean-up after a failure) is a call on a
// named path (app/waits/named_path_waits.h) with its deadline: kNamedPathLookLimit for the opens,
// the move and the clean-up, kNamedPathWorkLimit for a window's write and the sync. One that does
// not answer by then fails the download in words; the task holds no worker meanwhile.
Status<> download_node_file_to_path(const TransferEnv& env, const DownloadSource& source,
                                    const std::filesystem::path& destination);
// A path held as text becomes one through named_host_path (host_file.h), never through the
// system's narrow code page, which would name another file on Windows.
Status<> download_node_file_to_path(const TransferEnv& env, const DownloadSource& source,
                                    const std::string& destination) = delete;
Status<> download_node_file_to_path(const TransferEnv& env, const DownloadSource& source,
                                    std::string_view destination) = delete;
Status<> download_node_file_to_path(const TransferEnv& env, const DownloadSource& source,
                                    const char* destination) = delete;
// The same onto the path a command names as text (`dest_path`), taken through named_host_path;
// its refusal is "failed to save {text}: {why}".
Status<> download_node_file_to_named_path(const TransferEnv& env, const DownloadSource& source,
                                          std::string_view text);

}  // namespace korvel::app
