#include "client/commands/sessions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ostream>

#include "client/commands/command_steps.h"
#include "client/commands/session_stream.h"
#include "client/commands/session_text.h"
#include "client/commands/stream_text.h"
#include "client/node_requests/sessions.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/ask.h"
#include "node/request.h"
#include "protocol/connection.h"
#include "protocol/json/uuid.h"
#include "protocol/node_admin.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace cmd = cli::commands;
using node::holds;
using node::NodeConnection;
using M = ServerMessage;

namespace {

std::string id_text(const json::Uuid& id) {
  return json::to_string(id);
}

StreamOutput stream_output(const CommandIo& io) {
  return StreamOutput{io.out, io.err, io.out_takes_escapes, io.scope, io.in_is_terminal};
}

// Said after a stream's banner where the user can type and reads what the stream says: the
// stream reads nothing typed, and what was typed is dropped at its end.
void tell_keys_stay_local(const CommandIo& io) {
  if (io.in_is_terminal && io.err_takes_escapes) {
    io.err << "Keys stay local: nothing typed here is sent to the session, and it is dropped when "
              "the stream ends.\n";
  }
}

}  // namespace

asio::awaitable<Status<>> run(const cmd::New& args, ConnectedContext& context) {
  const CommandIo& io = context.io;
  ClientMessage::NewSession request{};
  KORVEL_CO_ASSIGN_OR_RETURN(request.working_dir, absolutize_path_arg(args.dir));
  request.mode = proto::SessionMode::Pty;
  request.name = args.name;
  request.provider = proto::AgentProvider::Claude;
  request.hidden = false;
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  const proto::SessionInfo& session = reply.session;
  io.out << "Session created: " << id_text(session.id) << '\n'
         << "  Mode: " << session_mode_display_name(session.mode) << '\n'
         << "  Dir:  " << one_line_text(session.working_dir) << '\n';
  if (session.name) io.out << "  Name: " << one_line_text(*session.name) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cmd::Ls&, ConnectedContext& context) {
  const CommandIo& io = context.io;
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::list_sessions(context));
  io.out << terminal_safe_text(session_table(reply.sessions));
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cmd::Send& args, ConnectedContext& context) {
  NodeConnection& node = context.node;
  const CommandIo& io = context.io;
  ClientMessage::SendInput request{};
  request.session_id = args.session;
  request.input = args.prompt;
  const ClientMessage message{std::move(request)};
  // No reply follows the prompt, so its write and the node's taking it share one reply limit.
  const node::Deadline deadline = node::Deadline::after(io.reply_timeout);
  KORVEL_CO_TRY(co_await node.send(message, deadline));
  if (args.detach) {
    // The node's answer is not read: a prompt it refuses still reports as sent, once the node
    // has read it.
    KORVEL_CO_TRY(co_await node::TakenCheck::wait(node, deadline));
    io.out << "Prompt sent to session " << id_text(args.session) << " (detached).\n";
    co_return Unit{};
  }
  // No attach and no subscription: the stream shows whatever the node sends on this connection,
  // and a refusal arrives inside it as an error.
  node::TakenCheck taken(node, deadline, node::TakenCheck::AfterTaken::keep_open);
  KORVEL_CO_TRY(co_await taken.start());
  const StreamOutput output = stream_output(io);
  co_return co_await stream_session_output(node, context.reached.address, output, args.session,
                                           &taken);
}

asio::awaitable<Status<>> run(const cmd::Attach& args, ConnectedContext& context) {
  NodeConnection& node = context.node;
  const CommandIo& io = context.io;
  const ClientMessage::Attach message{args.session};
  KORVEL_CO_TRY(co_await ask(context, message));
  io.err << "Attached to session " << id_text(args.session) << ". Streaming output...\n";
  tell_keys_stay_local(io);
  const StreamOutput output = stream_output(io);
  co_return co_await stream_session_output(node, context.reached.address, output, args.session);
}

asio::awaitable<Status<>> run(const cmd::Kill& args, ConnectedContext& context) {
  const CommandIo& io = context.io;
  // Another session's end may be pushed while this one is being killed; only ours answers.
  const ClientMessage::KillSession request{args.session};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  if (reply.holds<M::SessionUnknown>()) {
    co_return Error{"error: session " + id_text(request.session_id) + " not found"};
  }
  io.out << "Session " << id_text(reply.get<M::SessionKilled>().session_id) << " killed.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cmd::Adopt& args, ConnectedContext& context) {
  const CommandIo& io = context.io;
  std::uint32_t pid = 0;
  if (args.pid) {
    pid = *args.pid;
  } else {
    // Chosen before anything is sent, so a failed choice leaves the node untouched.
    KORVEL_CO_ASSIGN_OR_RETURN(auto picked,
                               pick_claude_process(io.list_processes(), io.in, io.out));
    pid = picked;
  }
  ClientMessage::AdoptSession request{};
  request.pid = pid;
  request.name = args.name;
  request.working_dir = args.dir;  // as typed: the process runs where the node is
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  const proto::SessionInfo& session = reply.session;
  io.out << "Session adopted: " << id_text(session.id) << '\n'
         << "  PID:  " << pid << '\n'
         << "  Mode: " << session_mode_display_name(session.mode) << '\n'
         << "  Dir:  " << one_line_text(session.working_dir) << '\n';
  if (session.name) io.out << "  Name: " << one_line_text(*session.name) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cmd::Open& args, ConnectedContext& context) {
  NodeConnection& node = context.node;
  const CommandIo& io = context.io;
  ClientMessage::OpenTerminal request{};
  KORVEL_CO_ASSIGN_OR_RETURN(request.working_dir, absolutize_path_arg(args.dir));
  request.command = args.shell.value_or(std::string(kDefaultTerminalShell));
  request.name = args.name;
  const std::string command = request.command;
  KORVEL_CO_ASSIGN_OR_RETURN(auto opened, co_await ask(context, request));
  const json::Uuid session = opened.session.id;
  io.err << "Terminal opened: " << id_text(session) << " (" << command << ")\n"
         << "Attaching... Press Ctrl+C to detach.\n";
  tell_keys_stay_local(io);
  // A terminal whose attach fails is left running: the user may still attach to it later.
  const ClientMessage::Attach attach{session};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto attached, co_await node::ask_or_refused(node, attach, &io.err, io.reply_timeout));
  if (!attached) co_return Error{"attach error: " + one_line_text(attached.error().message)};
  const StreamOutput output = stream_output(io);
  co_return co_await stream_session_output(node, context.reached.address, output, session);
}

asio::awaitable<Status<>> run(const cmd::Tag& args, ConnectedContext& context) {
  const CommandIo& io = context.io;
  const ClientMessage::TagSession message{args.session, args.tags};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, message));
  const auto& updated = reply;
  io.out << "Session " << id_text(updated.session_id);
  if (updated.tags.empty()) {
    io.out << " tags cleared.\n";
  } else {
    io.out << " tags: " << one_line_text(fmt::format("{}", fmt::join(updated.tags, ", "))) << '\n';
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cmd::Export& args, ConnectedContext& context) {
  const CommandIo& io = context.io;
  const ClientMessage::ExportSession message{args.session};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, message));
  const auto& exported = reply;
  if (args.format == "json") {
    io.out << session_export_json(exported) << '\n';
  } else {
    // The transcript exactly as the node made it into a pipe or a file; it decides its own last
    // line break. A terminal would run the escapes a session's output is full of.
    write_node_content(io.out, io.out_is_terminal, exported.content);
  }
  io.out.flush();
  co_return Unit{};
}

}  // namespace korvel::commands

namespace korvel::commands {

Status<> run(const cli::commands::Ps&, LocalContext& context) {
  print_claude_processes(context.io.list_processes(), context.io.out);
  return Unit{};
}

}  // namespace korvel::commands
