// `korvel file`: the files of a project's folder on the connected node. The node resolves every
// path against the project's folder and does the work; each command sends one request and prints
// the outcome of its one reply.

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "client/commands/command_steps.h"
#include "client/commands/gen/handlers_project_files.h"
#include "client/commands/stream_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/request.h"
#include "protocol/project_files.h"

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

// The largest file `write` sends: the node takes a message of at most this much.
constexpr std::size_t kMaxWriteBytes = std::size_t{64} << 20;

// "kind  size  path" lines, or "PATH: empty" for an empty folder.
std::string listing_text(const ServerMessage::ProjectFileList& list) {
  if (list.entries.empty()) {
    return fmt::format("{}: empty\n",
                       list.path.empty() ? std::string("/") : one_line_text(list.path));
  }
  std::string text;
  for (const auto& entry : list.entries) {
    const std::string path = one_line_text(entry.path);
    switch (entry.kind) {
      case proto::FsEntryKind::File:
        text += fmt::format("{:<6} {:>10}  {}\n", "file", entry.size, path);
        break;
      case proto::FsEntryKind::Dir:
        text += fmt::format("{:<6} {:>10}  {}/\n", "dir", "", path);
        break;
      case proto::FsEntryKind::Symlink:
        text += fmt::format("{:<6} {:>10}  {}/\n", "link", "", path);
        break;
    }
  }
  return text;
}

Error file_error(const node::Refusal& refusal) {
  return node::refusal_error(refusal);
}

// Sends a create, move, copy or delete request and prints "{done}{path}{suffix}" with the path
// the node reports.
template <class Request>
asio::awaitable<Status<>> run_action(Request& request, const char* done, const char* suffix,
                                     ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, request));
  if (!answer) co_return file_error(answer.error());
  context.io.out << done << one_line_text(answer->path) << suffix << '\n';
  co_return Unit{};
}

}  // namespace

asio::awaitable<Status<>> run(const cli::file::Ls& args, ConnectedContext& context) {
  ClientMessage::ListProjectFiles list{.project_id = args.project_id, .path = std::nullopt};
  // An empty path and no path both ask for the project's root.
  if (!args.path.empty()) list.path = args.path;
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, list));
  if (!answer) co_return file_error(answer.error());
  context.io.out << listing_text(*answer);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::file::Read& args, ConnectedContext& context) {
  const ClientMessage::ReadProjectFile request{.project_id = args.project_id, .path = args.path};
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, request));
  if (!answer) co_return file_error(answer.error());
  write_node_content(context.io.out, context.io.out_is_terminal, answer->content);
  co_return Unit{};
}

// The content replaces the whole file. No base digest is sent, with or without --force: the
// command has no earlier read whose digest it could name.
asio::awaitable<Status<>> run(const cli::file::Write& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto content, read_utf8_input(context.io.in, kMaxWriteBytes));
  const ClientMessage::WriteProjectFile request{.project_id = args.project_id,
                                                .path = args.path,
                                                .content = std::move(content).text(),
                                                .base_sha256 = std::nullopt};
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, request));
  if (!answer) co_return file_error(answer.error());
  const ServerMessage& reply = *answer;
  if (const auto* conflict = reply.get_if<ServerMessage::ProjectFileWriteConflict>()) {
    co_return Error{
        fmt::format("write conflict on '{}': on-disk sha256={}; use --force to overwrite",
                    one_line_text(conflict->path), one_line_text(conflict->current_sha256))};
  }
  context.io.err << "Saved: " << one_line_text(reply.get<ServerMessage::ProjectFileSaved>().path)
                 << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::file::Touch& args, ConnectedContext& context) {
  ClientMessage::CreateProjectFile request{.project_id = args.project_id, .path = args.path};
  co_return co_await run_action(request, "Created: ", "", context);
}

asio::awaitable<Status<>> run(const cli::file::Mkdir& args, ConnectedContext& context) {
  ClientMessage::CreateProjectDirectory request{.project_id = args.project_id, .path = args.path};
  co_return co_await run_action(request, "Created: ", "/", context);
}

asio::awaitable<Status<>> run(const cli::file::Mv& args, ConnectedContext& context) {
  ClientMessage::MoveProjectEntry request{
      .project_id = args.project_id, .from = args.from, .to = args.to};
  co_return co_await run_action(request, "Moved to: ", "", context);
}

asio::awaitable<Status<>> run(const cli::file::Cp& args, ConnectedContext& context) {
  ClientMessage::CopyProjectEntry request{
      .project_id = args.project_id, .from = args.from, .to = args.to};
  co_return co_await run_action(request, "Copied to: ", "", context);
}

asio::awaitable<Status<>> run(const cli::file::Rm& args, ConnectedContext& context) {
  ClientMessage::DeleteProjectEntry request{.project_id = args.project_id, .path = args.path};
  co_return co_await run_action(request, "Deleted: ", "", context);
}

}  // namespace korvel::commands
