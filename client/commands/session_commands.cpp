#include "client/commands/session_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ostream>

#include "client/commands/session_stream.h"
#include "client/commands/session_text.h"
#include "client/connect/reply_wait.h"
#include "protocol/connection.h"
#include "protocol/json/uuid.h"
#include "protocol/node_admin.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"
#include "util/terminal_text.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace cmd = cli::commands;
using connect::holds;
using connect::NodeConnection;
using M = ServerMessage;

namespace {

std::string id_text(const json::Uuid& id) {
  return json::to_string(id);
}

// Waits for the first reply that `accepts` holds for. A node `error` becomes the command's error
// "error: {message}".
//
// Requests, tests and outputs are handed to coroutines by reference to named objects of the
// caller's frame: GCC 12 mishandles temporaries and by-value class parameters around co_await.
asio::awaitable<Result<ServerMessage>> await_reply(NodeConnection& node,
                                                   const connect::Accepts& accepts,
                                                   const SessionIo& io) {
  connect::Accepts test = accepts;
  auto reply = co_await connect::wait_for_reply(node, test, io.err, io.reply_timeout);
  if (!reply) co_return std::move(reply).error();
  if (const auto* error = reply->get_if<M::Error>()) {
    co_return connect::node_error(error->message);
  }
  co_return std::move(*reply);
}

// Sends the request, then awaits its reply as await_reply does.
asio::awaitable<Result<ServerMessage>> ask(NodeConnection& node, const ClientMessage& request,
                                           const connect::Accepts& accepts, const SessionIo& io) {
  auto sent = co_await node.send(request);
  if (!sent) co_return std::move(sent).error();
  co_return co_await await_reply(node, accepts, io);
}

StreamOutput stream_output(const SessionIo& io) {
  return StreamOutput{io.out, io.err, io.out_is_terminal};
}

}  // namespace

asio::awaitable<Status<>> run_new(const cmd::New& args, NodeConnection& node, const SessionIo& io) {
  ClientMessage::NewSession request{};
  request.working_dir = absolutize_path_arg(args.dir);
  request.mode = proto::SessionMode::Pty;
  request.name = args.name;
  request.provider = proto::AgentProvider::Claude;
  request.hidden = false;
  const ClientMessage message{std::move(request)};
  const connect::Accepts created = holds<M::SessionCreated>;
  auto reply = co_await ask(node, message, created, io);
  if (!reply) co_return std::move(reply).error();
  const proto::SessionInfo& session = reply->get<M::SessionCreated>().session;
  io.out << "Session created: " << id_text(session.id) << '\n'
         << "  Mode: " << session_mode_display_name(session.mode) << '\n'
         << "  Dir:  " << terminal_safe_text(session.working_dir) << '\n';
  if (session.name) io.out << "  Name: " << terminal_safe_text(*session.name) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run_ls(const cmd::Ls&, NodeConnection& node, const SessionIo& io) {
  const ClientMessage message{ClientMessage::ListSessions{}};
  if (auto sent = co_await node.send(message); !sent) co_return sent;
  const connect::Accepts listed = holds<M::SessionList>;
  auto reply = co_await await_reply(node, listed, io);
  if (!reply) co_return std::move(reply).error();
  io.out << terminal_safe_text(session_table(reply->get<M::SessionList>().sessions));
  co_return Unit{};
}

asio::awaitable<Status<>> run_send(const cmd::Send& args, NodeConnection& node,
                                   const SessionIo& io) {
  ClientMessage::SendInput request{};
  request.session_id = args.session;
  request.input = args.prompt;
  const ClientMessage message{std::move(request)};
  if (auto sent = co_await node.send(message); !sent) co_return sent;
  if (args.detach) {
    // The node's answer is not read: a prompt it refuses still reports as sent.
    io.out << "Prompt sent to session " << id_text(args.session) << " (detached).\n";
    co_return Unit{};
  }
  // No attach and no subscription: the stream shows whatever the node sends on this connection,
  // and a refusal arrives inside it as an error.
  const StreamOutput output = stream_output(io);
  co_return co_await stream_session_output(node, output, args.session);
}

asio::awaitable<Status<>> run_attach(const cmd::Attach& args, NodeConnection& node,
                                     const SessionIo& io) {
  const ClientMessage message{ClientMessage::Attach{args.session}};
  const connect::Accepts attached = holds<M::Attached>;
  auto reply = co_await ask(node, message, attached, io);
  if (!reply) co_return std::move(reply).error();
  io.err << "Attached to session " << id_text(args.session) << ". Streaming output...\n";
  const StreamOutput output = stream_output(io);
  co_return co_await stream_session_output(node, output, args.session);
}

asio::awaitable<Status<>> run_kill(const cmd::Kill& args, NodeConnection& node,
                                   const SessionIo& io) {
  const json::Uuid target = args.session;
  // Another session's end may be pushed while this one is being killed; only ours answers.
  const connect::Accepts killed_ours = [target](const ServerMessage& m) {
    const auto* killed = m.get_if<M::SessionKilled>();
    return killed != nullptr && killed->session_id == target;
  };
  const ClientMessage message{ClientMessage::KillSession{target}};
  auto reply = co_await ask(node, message, killed_ours, io);
  if (!reply) co_return std::move(reply).error();
  io.out << "Session " << id_text(reply->get<M::SessionKilled>().session_id) << " killed.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run_adopt(const cmd::Adopt& args, NodeConnection& node,
                                    const SessionIo& io) {
  std::uint32_t pid = 0;
  if (args.pid) {
    pid = *args.pid;
  } else {
    // Chosen before anything is sent, so a failed choice leaves the node untouched.
    auto picked = pick_claude_process(io.list_processes(), io.in, io.out, io.err);
    if (!picked) co_return std::move(picked).error();
    pid = *picked;
  }
  ClientMessage::AdoptSession request{};
  request.pid = pid;
  request.name = args.name;
  request.working_dir = args.dir;  // as typed: the process runs where the node is
  const ClientMessage message{std::move(request)};
  const connect::Accepts created = holds<M::SessionCreated>;
  auto reply = co_await ask(node, message, created, io);
  if (!reply) co_return std::move(reply).error();
  const proto::SessionInfo& session = reply->get<M::SessionCreated>().session;
  io.out << "Session adopted: " << id_text(session.id) << '\n'
         << "  PID:  " << pid << '\n'
         << "  Mode: " << session_mode_display_name(session.mode) << '\n'
         << "  Dir:  " << terminal_safe_text(session.working_dir) << '\n';
  if (session.name) io.out << "  Name: " << terminal_safe_text(*session.name) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run_open(const cmd::Open& args, NodeConnection& node,
                                   const SessionIo& io) {
  ClientMessage::OpenTerminal request{};
  request.working_dir = absolutize_path_arg(args.dir);
  request.command = args.shell.value_or(std::string(kDefaultTerminalShell));
  request.name = args.name;
  const std::string command = request.command;
  const ClientMessage message{std::move(request)};
  const connect::Accepts opened_test = holds<M::TerminalOpened>;
  auto opened = co_await ask(node, message, opened_test, io);
  if (!opened) co_return std::move(opened).error();
  const json::Uuid session = opened->get<M::TerminalOpened>().session.id;
  io.err << "Terminal opened: " << id_text(session) << " (" << command << ")\n"
         << "Attaching... Press Ctrl+C to detach.\n";
  // A terminal whose attach fails is left running: the user may still attach to it later.
  const ClientMessage attach{ClientMessage::Attach{session}};
  auto sent = co_await node.send(attach);
  if (!sent) co_return std::move(sent).error();
  connect::Accepts attached_test = holds<M::Attached>;
  auto attached = co_await connect::wait_for_reply(node, attached_test, io.err, io.reply_timeout);
  if (!attached) co_return std::move(attached).error();
  if (const auto* error = attached->get_if<M::Error>()) {
    co_return Error{"attach error: " + terminal_safe_text(error->message)};
  }
  const StreamOutput output = stream_output(io);
  co_return co_await stream_session_output(node, output, session);
}

asio::awaitable<Status<>> run_tag(const cmd::Tag& args, NodeConnection& node, const SessionIo& io) {
  const ClientMessage message{ClientMessage::TagSession{args.session, args.tags}};
  const connect::Accepts updated_test = holds<M::SessionTagsUpdated>;
  auto reply = co_await ask(node, message, updated_test, io);
  if (!reply) co_return std::move(reply).error();
  const auto& updated = reply->get<M::SessionTagsUpdated>();
  io.out << "Session " << id_text(updated.session_id);
  if (updated.tags.empty()) {
    io.out << " tags cleared.\n";
  } else {
    io.out << " tags: " << terminal_safe_text(fmt::format("{}", fmt::join(updated.tags, ", ")))
           << '\n';
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run_export(const cmd::Export& args, NodeConnection& node,
                                     const SessionIo& io) {
  const ClientMessage message{ClientMessage::ExportSession{args.session}};
  const connect::Accepts exported_test = holds<M::SessionExport>;
  auto reply = co_await ask(node, message, exported_test, io);
  if (!reply) co_return std::move(reply).error();
  const auto& exported = reply->get<M::SessionExport>();
  if (args.format == "json") {
    io.out << session_export_json(exported) << '\n';
  } else {
    // The transcript exactly as the node made it; it decides its own last line break.
    io.out << exported.content;
  }
  io.out.flush();
  co_return Unit{};
}

asio::awaitable<Status<>> run_session_command(const SessionCommand& command, NodeConnection& node,
                                              const SessionIo& io) {
  co_return co_await std::visit(
      [&](const auto& args) -> asio::awaitable<Status<>> {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, cmd::New>) {
          return run_new(args, node, io);
        } else if constexpr (std::is_same_v<T, cmd::Ls>) {
          return run_ls(args, node, io);
        } else if constexpr (std::is_same_v<T, cmd::Send>) {
          return run_send(args, node, io);
        } else if constexpr (std::is_same_v<T, cmd::Attach>) {
          return run_attach(args, node, io);
        } else if constexpr (std::is_same_v<T, cmd::Kill>) {
          return run_kill(args, node, io);
        } else if constexpr (std::is_same_v<T, cmd::Adopt>) {
          return run_adopt(args, node, io);
        } else if constexpr (std::is_same_v<T, cmd::Open>) {
          return run_open(args, node, io);
        } else if constexpr (std::is_same_v<T, cmd::Tag>) {
          return run_tag(args, node, io);
        } else {
          return run_export(args, node, io);
        }
      },
      command);
}

}  // namespace korvel::commands
