#include "app/commands/file_transfer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "app/api/app_events.h"
#include "app/api/event_sink.h"
#include "app/commands/download_files.h"
#include "app/commands/host_file.h"
#include "app/commands/node_request.h"
#include "app/state/connection_slot.h"
#include "app/state/pending_replies.h"
#include "app/state/store_locks.h"
#include "app/waits/callback_wait.h"
#include "app/waits/named_path_waits.h"
#include "app/waits/wait_scope.h"
#include "app/waits/waiting_command_scope.h"
#include "core/files/file_system_refusal.h"
#include "core/files/file_uses.h"
#include "core/files/named_output.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/threads/named_path_calls.h"
#include "protocol/json/text_writer.h"
#include "protocol/node_files.h"
#include "protocol/notes.h"
#include "protocol/project_files.h"
#include "protocol/reports.h"

namespace korvel::app {
namespace {

// A window of a file, under the request id its reply carries.
constexpr ReplyDeclaration kChunkReply{
    "", std::chrono::seconds(600), "timed out waiting for file chunk",
    "internal error: reply channel closed", "connection lost before the transfer finished"};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string progress_payload(std::string_view label, std::uint64_t received, std::uint64_t total) {
  std::string out = "{\"path\":";
  json::append_string(out, label);
  out += ",\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) + "}";
  return out;
}

// The window as far as it fits what was asked: a node that answers another offset, more than a
// window, another size than its first window announced or more than that size would leave a file
// that is not the node's.
Status<> check_window(const FileChunk& chunk, std::uint64_t asked_at, std::uint32_t asked_len,
                      std::uint64_t file_size) {
  if (chunk.offset && *chunk.offset != asked_at) {
    return Error{"download failed: the node answered offset " + std::to_string(*chunk.offset) +
                 " for the window asked at " + std::to_string(asked_at)};
  }
  if (chunk.data.size() > asked_len) {
    return Error{"download failed: the node sent " + std::to_string(chunk.data.size()) +
                 " bytes for a window of " + std::to_string(asked_len)};
  }
  if (chunk.total_size != file_size) {
    return Error{"download failed: the node changed the file's size from " +
                 std::to_string(file_size) + " to " + std::to_string(chunk.total_size)};
  }
  if (asked_at + chunk.data.size() > file_size) {
    return Error{"download failed: the node sent more bytes than the file's size of " +
                 std::to_string(file_size)};
  }
  return Unit{};
}

}  // namespace

std::uint32_t window_length(const DownloadSource& source) {
  return std::holds_alternative<source::ReportAttachment>(source) ? kReportAttachmentChunkBytes
                                                                  : kFileChunkBytes;
}

std::string download_source_label(const DownloadSource& source) {
  return std::visit(
      Overloaded{
          [](const source::Fs& s) { return s.path; },
          [](const source::Archive& s) { return json::to_string(s.archive_id); },
          [](const source::Note& s) { return s.path; },
          [](const source::ProjectFile& s) { return s.path; },
          [](const source::ReportAttachment& s) { return json::to_string(s.attachment_id); },
      },
      source);
}

proto::ClientMessage build_chunk_request(const DownloadSource& source, std::string request_id,
                                         std::uint64_t offset) {
  const std::uint32_t len = window_length(source);
  return std::visit(
      Overloaded{
          [&](const source::Fs& s) {
            return proto::ClientMessage{proto::ClientMessage::FsReadChunk{
                std::move(request_id), s.path, offset, len, s.node_id}};
          },
          [&](const source::Archive& s) {
            return proto::ClientMessage{proto::ClientMessage::ReadArchiveChunk{
                std::move(request_id), s.archive_id, offset, len, s.node_id}};
          },
          [&](const source::Note& s) {
            return proto::ClientMessage{proto::ClientMessage::ReadNoteChunk{
                std::move(request_id), s.path, offset, len, s.node_id, s.vault_id}};
          },
          [&](const source::ProjectFile& s) {
            return proto::ClientMessage{proto::ClientMessage::ReadProjectFileChunk{
                std::move(request_id), s.project_id, s.path, offset, len}};
          },
          [&](const source::ReportAttachment& s) {
            return proto::ClientMessage{proto::ClientMessage::ReadReportAttachmentChunk{
                std::move(request_id), s.report_id, s.attachment_id, offset, len, s.node_id}};
          },
      },
      source);
}

Result<FileChunk> request_file_chunk(WaitingCommandScope& scope, const NodeConnection& connection,
                                     const DownloadSource& source, std::uint64_t offset) {
  const std::string request_id = crypto::random_uuid_text();
  auto reply =
      await_reply_on(scope, connection, kChunkReply, ReplyKey::id(request_id),
                     write_client_message_json(build_chunk_request(source, request_id, offset)));
  if (!reply) return Error{std::move(reply).error().words};
  return std::get<FileChunk>(std::move(*reply));
}

namespace {

// Every window of `source` from the start, each checked and handed to `write` (which may take its
// bytes), with a progress event after each.
Status<> receive_file_chunks(const TransferEnv& env, const NodeConnection& connection,
                             const DownloadSource& source,
                             const std::function<Status<>(ChunkBytes&)>& write) {
  const std::string label = download_source_label(source);
  const std::uint32_t len = window_length(source);
  std::uint64_t received = 0;
  // The size the first window announces is the file's for the whole download.
  std::optional<std::uint64_t> file_size;
  for (;;) {
    auto chunk = request_file_chunk(env.scope, connection, source, received);
    if (!chunk) return std::move(chunk.error());
    if (!file_size) file_size = chunk->total_size;
    if (auto fits = check_window(*chunk, received, len, *file_size); !fits) {
      return std::move(fits.error());
    }
    const std::size_t size = chunk->data.size();
    if (auto written = write(chunk->data); !written) return std::move(written.error());
    received += size;
    env.events.emit(app_events::fs_download_progress, "*",
                    progress_payload(label, received, chunk->total_size));
    if (chunk->eof) break;
    if (size == 0) return Error{"download stalled: empty chunk before end of file"};
  }
  return Unit{};
}

}  // namespace

namespace {

// The file made beside the name the user gave (or in the Downloads folder), with the folder it is
// made in. Only calls on named
// paths touch it, one at a time (a call past its deadline may still be under way when the next
// one starts), and the last of them to let it go closes what is still open.
struct NamedPartial {
  std::mutex turn;
  std::optional<files::Folder> folder;
  std::optional<files::OpenFile> file;
};
using SharedPartial = std::shared_ptr<NamedPartial>;

// A step of the download on the partial file, in a call on a named path.
template <class Step>
Status<> on_partial(const TransferEnv& env, const SharedPartial& partial,
                    std::chrono::milliseconds limit, Step step) {
  return named_path_call<Unit>(env.named_paths, env.scope, limit,
                               [partial, step = std::move(step)]() -> Result<Unit> {
                                 const std::lock_guard turn(partial->turn);
                                 return step(*partial);
                               });
}

// The partial file closed and removed in a call on a named path, waited for until
// kNamedPathLookLimit also past the command's scope (a signal's end leaves no partial file): the
// clean-up is the download's own. One that its file system does not answer ends by itself.
void discard_partial(NamedPathCalls& calls, SharedPartial partial, const files::Name& name) {
  const auto deadline = TaskClock::now() + kNamedPathLookLimit;
  const std::optional<bool> started = await_callback<bool>(
      [&](auto done) {
        auto call = calls.start(
            [done, partial, name] {
              {
                const std::lock_guard turn(partial->turn);
                if (partial->file) (void)partial->file->close();
                partial->file.reset();
                if (partial->folder) (void)partial->folder->remove(name);
              }
              done(true);
            },
            kNamedPathLookLimit);
        if (!call) done(false);
      },
      deadline, nullptr);
  if (started != false) return;
  // Refused: the partial is let go on a thread of its own, so that no close its file system holds
  // is made on this one.
  try {
    std::thread([partial = std::move(partial)] { (void)partial; }).detach();
  } catch (const std::system_error&) {
  }
}

// Over the current connection, the partial file `name` created in the folder of `target`, every
// window written into it and the file synced and closed, each in a call on a named path; a failure
// after the create discards the partial file. `path` is the partial file's, for the errors, and
// `saved_as` the name the user gave: what the file system refuses there (a name it takes in none,
// a disk mounted for another account) is said of it.
Status<> receive_into_partial(const TransferEnv& env, const DownloadSource& source,
                              const SharedPartial& target, const files::Name& name,
                              const std::filesystem::path& path,
                              const std::filesystem::path& saved_as) {
  auto connection = env.connection.held(env.scope);
  if (!connection) return std::move(connection.error());
  auto created =
      on_partial(env, target, kNamedPathLookLimit, [name](NamedPartial& made) -> Result<Unit> {
        auto file = made.folder->open_file(name, files::uses::kDownloadPart);
        if (!file) return std::move(file.error());
        made.file.emplace(std::move(*file));
        return Unit{};
      });
  if (!created) {
    if (auto words = files::file_system_refusal_words(created.error())) {
      return Error{"failed to save " + files::path_utf8(saved_as) + ": " + *words};
    }
    return Error{"failed to create " + files::path_utf8(path) + ": " +
                 files::words_after(path, created.error())};
  }
  // From here a failure removes the partial file again.
  auto failed = [&](Error error) {
    discard_partial(env.named_paths, target, name);
    return error;
  };
  auto received = receive_file_chunks(env, **connection, source, [&](ChunkBytes& data) -> Status<> {
    auto written = on_partial(env, target, kNamedPathWorkLimit,
                              [bytes = std::make_shared<ChunkBytes>(std::move(data))](
                                  NamedPartial& made) -> Result<Unit> {
                                const auto view = bytes->view();
                                return made.file->write(std::string_view(
                                    reinterpret_cast<const char*>(view.data()), view.size()));
                              });
    if (!written) return Error{"failed to write download: " + written.error().full_text()};
    return Unit{};
  });
  if (!received) return failed(std::move(received.error()));
  // A failure the keeping step words itself, told from one of the call that runs it.
  enum class KeepFailure { worded };
  auto kept = on_partial(env, target, kNamedPathWorkLimit, [](NamedPartial& made) -> Result<Unit> {
    if (auto synced = made.file->sync(); !synced) {
      return Error{KeepFailure::worded, "failed to sync download: " + synced.error().full_text()};
    }
    auto closed = made.file->close();
    made.file.reset();
    if (!closed) {
      return Error{KeepFailure::worded, "failed to flush download: " + closed.error().full_text()};
    }
    return Unit{};
  });
  if (!kept) {
    const bool in_words_of_its_own = kept.error().is(KeepFailure::worded);
    return failed(in_words_of_its_own
                      ? std::move(kept.error())
                      : Error{"failed to sync download: " + kept.error().full_text()});
  }
  return Unit{};
}

// Under the Downloads folder's lock, in a call on a named path, the finished partial file moved to
// the first free name for `name` there: the saved path. One that does not answer leaves the
// partial file to be discarded.
Result<std::filesystem::path> move_partial_into_free_name(const TransferEnv& env,
                                                          const SharedPartial& target,
                                                          const files::Name& partial,
                                                          const std::string& name) {
  using Moved = Result<std::filesystem::path>;
  auto moved = named_path_call<Moved>(
      env.named_paths, env.scope, kNamedPathWorkLimit,
      [target, partial, name, lock = env.store_locks.downloads_folder()]() -> Result<Moved> {
        const std::lock_guard turn(target->turn);
        return Moved(move_into_free_name(*lock, *target->folder, partial, name));
      });
  if (!moved) {
    discard_partial(env.named_paths, target, partial);
    return Error{"failed to save " +
                 files::path_utf8(target->folder->path() / files::path_of_utf8(name)) + ": " +
                 moved.error().full_text()};
  }
  return std::move(*moved);
}

// The Downloads folder opened (made when it is missing) in a call on a named path, its errors in
// their own words; one that does not answer is the folder's.
Status<> open_downloads_folder_into(const TransferEnv& env, const SharedPartial& target) {
  using Opened = Status<>;
  auto opened = named_path_call<Opened>(env.named_paths, env.scope, kNamedPathLookLimit,
                                        [target]() -> Result<Opened> {
                                          const std::lock_guard turn(target->turn);
                                          auto folder = open_downloads_folder();
                                          if (!folder) return Opened(std::move(folder.error()));
                                          target->folder.emplace(std::move(*folder));
                                          return Opened(Unit{});
                                        });
  if (!opened) return Error{"failed to create downloads dir: " + opened.error().full_text()};
  return std::move(*opened);
}

}  // namespace

Status<> download_node_file_to_path(const TransferEnv& env, const DownloadSource& source,
                                    const std::filesystem::path& destination) {
  // The system would save onto the text before the NUL.
  if (holds_nul(files::path_utf8(destination))) {
    return Error{"failed to save " + files::path_utf8(destination) + ": " +
                 std::string(kNulInPath)};
  }
  const std::filesystem::path partial = partial_download_path(destination);
  const std::filesystem::path holder =
      destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
  auto failed_to_create = [&](const Error& cause) {
    return Error{"failed to create " + files::path_utf8(partial) + ": " +
                 files::words_after(holder, cause)};
  };
  auto destination_name = files::Name::of(files::path_utf8(destination.filename()));
  if (!destination_name) {
    return Error{"failed to save " + files::path_utf8(destination) + ": " +
                 destination_name.error().full_text()};
  }
  auto partial_name = files::Name::of(files::path_utf8(partial.filename()));
  if (!partial_name) return failed_to_create(partial_name.error());
  // The folder the user named, as it is: what is saved is made beside the name and moved onto it,
  // so a link or a FIFO put at the name is replaced, never written through.
  auto target = std::make_shared<NamedPartial>();
  const std::string prefix = partial_download_prefix(files::path_utf8(destination.filename()));
  auto folder_opened = on_partial(
      env, target, kNamedPathLookLimit, [holder, prefix](NamedPartial& made) -> Result<Unit> {
        auto folder = files::Folder::open(holder, files::uses::kUserNamedFolder);
        if (!folder) return std::move(folder.error());
        // Partials of this name that killed runs left beside it; never one of a download under
        // way.
        folder->remove_temporaries_of_ended_runs(prefix, kPartialSuffix);
        made.folder.emplace(std::move(*folder));
        return Unit{};
      });
  if (!folder_opened) return failed_to_create(folder_opened.error());
  if (auto received =
          receive_into_partial(env, source, target, *partial_name,
                               holder / files::path_of_utf8(partial_name->text()), destination);
      !received) {
    return received;
  }
  auto moved = on_partial(
      env, target, kNamedPathLookLimit,
      [from = *partial_name, onto = *destination_name](NamedPartial& made) -> Result<Unit> {
        // The user's own file there keeps its access, as the command line's named outputs do.
        KORVEL_TRY(files::keep_access_of_replaced(*made.folder, from, onto));
        if (auto renamed = made.folder->rename(from, onto, files::OnNameHeld::replace); !renamed) {
          return std::move(renamed).error();
        }
        return Unit{};
      });
  if (!moved) {
    discard_partial(env.named_paths, std::move(target), *partial_name);
    return Error{"failed to save " + files::path_utf8(destination) + ": " +
                 moved.error().full_text()};
  }
  return Unit{};
}

Status<> download_node_file_to_named_path(const TransferEnv& env, const DownloadSource& source,
                                          std::string_view text) {
  auto destination = named_host_path(text);
  if (!destination) {
    return Error{"failed to save " + std::string(text) + ": " + destination.error().full_text()};
  }
  return download_node_file_to_path(env, source, *destination);
}

Result<std::filesystem::path> download_into_downloads_dir(const TransferEnv& env,
                                                          std::string_view file_name,
                                                          const DownloadSource& source) {
  const std::string name = saved_file_name(file_name);
  // A name this system's files cannot hold ("a:b.txt" on Windows) is refused as it was given,
  // before anything is made for it.
  KORVEL_TRY(files::Name::of(name));
  auto target = std::make_shared<NamedPartial>();
  if (auto opened = open_downloads_folder_into(env, target); !opened) {
    return std::move(opened.error());
  }
  KORVEL_ASSIGN_OR_RETURN(auto partial, files::Name::of(partial_download_name(name)));
  if (auto received =
          receive_into_partial(env, source, target, partial,
                               target->folder->path() / files::path_of_utf8(partial.text()),
                               target->folder->path() / files::path_of_utf8(name));
      !received) {
    return std::move(received.error());
  }
  return move_partial_into_free_name(env, target, partial, name);
}

Result<std::filesystem::path> save_into_downloads_dir(const TransferEnv& env,
                                                      std::string_view file_name,
                                                      std::vector<std::uint8_t> bytes) {
  const std::string name = saved_file_name(file_name);
  // A name this system's files cannot hold ("a:b.txt" on Windows) is refused as it was given,
  // before anything is made for it.
  KORVEL_TRY(files::Name::of(name));
  auto target = std::make_shared<NamedPartial>();
  if (auto opened = open_downloads_folder_into(env, target); !opened) {
    return std::move(opened.error());
  }
  KORVEL_ASSIGN_OR_RETURN(auto partial, files::Name::of(partial_download_name(name)));
  const std::filesystem::path path = target->folder->path() / files::path_of_utf8(partial.text());
  using Written = Status<>;
  auto written = named_path_call<Written>(
      env.named_paths, env.scope, kNamedPathWorkLimit,
      [target, partial, name, bytes = std::move(bytes)]() -> Result<Written> {
        const std::lock_guard turn(target->turn);
        return Written(
            write_staged_file(*target->folder, partial, bytes, files::path_of_utf8(name)));
      });
  if (!written) {
    discard_partial(env.named_paths, target, partial);
    return Error{"failed to write " + files::path_utf8(path) + ": " + written.error().full_text()};
  }
  if (!*written) return std::move(written->error());
  return move_partial_into_free_name(env, target, partial, name);
}

}  // namespace korvel::app
