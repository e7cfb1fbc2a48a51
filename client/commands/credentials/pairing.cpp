// `korvel pairing`: the pairing code or password of the connected node.
#include "client/commands/gen/handlers_credentials.h"

#include <chrono>
#include <iostream>

#include "client/commands/command_steps.h"
#include "client/commands/credentials/pairing_text.h"
#include "client/install/prompts.h"
#include "client/node_requests/cluster.h"
#include "client/scope/terminal_mode.h"
#include "core/files/input_reads.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "identity/client_auth.h"
#include "platform/terminal.h"
#include "protocol/cluster.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace pairing = cli::pairing;
using M = ServerMessage;

namespace {

// Wall-clock time, because it is compared with instants the node reports. If the two machines'
// clocks differ, the spans shown are off by that difference.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// On success this hands back the value the validator returned, and that is what gets sent to the
// node.
Result<std::string> checked_password(const std::string& text) {
  auto valid = client_auth::validate_custom_pairing_password(text);
  if (!valid) return Error{"Use at least 16 characters.", valid.error().message};
  return valid;
}

// Asked twice with echo off on a terminal; one line without a question from a pipe or a file.
Result<std::string> read_custom_pairing_password(CommandIo& io) {
  // Both tests are needed: a stream standing in for std::cin must be read as plain input even when
  // the process itself has a terminal.
  const bool terminal =
      &io.in == &std::cin && platform::is_terminal(platform::StandardStream::input);
  if (!terminal) {
    auto read = files::read_input_line(io.in);
    if (!read) return with_context("reading the pairing password from stdin", read.error());
    // End of input without a line becomes an empty password and goes through the same check as any
    // other. Only line ends are stripped, so "abc\r\n" becomes "abc" while spaces at either end
    // stay part of the password.
    std::string line = read->value_or("");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return checked_password(line);
  }
  // Both output streams of the console are `err`, which keeps the questions out of the command's
  // results on `out`.
  install::ConsoleIo console{io.in, io.err, io.err, true};
  // One echo change for both questions: a password typed ahead twice is read twice, and what is
  // typed after it, or after a password too short, is dropped, never left for the shell.
  const scope::EchoOff echo(true);
  auto first = install::prompt_secret_untrimmed(
      console, "Pairing password (at least 16 characters): ", echo);
  if (!first) return with_context("reading the password", first.error());
  // Checked before the second question, so a password that is refused need not be repeated first.
  auto valid = checked_password(*first);
  if (!valid) return valid;
  auto second = install::prompt_secret_untrimmed(console, "Repeat the password: ", echo);
  if (!second) return with_context("reading the password", second.error());
  if (*second != *first) return Error{"the passwords do not match"};
  return valid;
}

}  // namespace

asio::awaitable<Status<>> run(const pairing::Generate& args, ConnectedContext& context) {
  // `reusable` is negated here, whereas the handler for `Set` passes `single_use` as it is. With
  // neither option given, the two requests therefore carry opposite values in that field.
  const ClientMessage::SetPairingSecret request{proto::PairingSecretRequest{
      proto::PairingSecretRequest::Generate{args.expires.seconds, !args.reusable}}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  // The code is the result the user asked for, so a successful reply without one still ends the
  // command with an error.
  if (!reply.code) co_return Error{"the node generated a pairing code but did not return it"};
  std::ostream& out = context.io.out;
  out << "Pairing code: " << one_line_text(*reply.code) << '\n';
  if (reply.link) out << "Pairing link: " << one_line_text(*reply.link) << '\n';
  out << "Expires: " << pairing_expiry_text(reply.status, now_ms()) << '\n'
      << "Whoever uses this code gets full control of this node and the cluster.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const pairing::Set& args, ConnectedContext& context) {
  // The password is read, checked and repeated before any request goes out, so a refusal or a
  // mismatch leaves the node's pairing secret as it was.
  KORVEL_CO_ASSIGN_OR_RETURN(auto password, read_custom_pairing_password(context.io));
  const ClientMessage::SetPairingSecret request{proto::PairingSecretRequest{
      proto::PairingSecretRequest::Custom{password, args.expires.seconds, args.single_use}}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  std::ostream& out = context.io.out;
  out << "Pairing password set.\n";
  if (reply.link) out << "Pairing link: " << one_line_text(*reply.link) << '\n';
  out << pairing_status_text(reply.status, now_ms()) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const pairing::Clear&, ConnectedContext& context) {
  const ClientMessage::SetPairingSecret request{
      proto::PairingSecretRequest{proto::PairingSecretRequest::Clear{}}};
  // Only failure matters here; the content of a successful reply is dropped.
  KORVEL_CO_TRY(co_await ask(context, request));
  context.io.out << "Pairing code cleared.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const pairing::Status&, ConnectedContext& context) {
  // The state is taken from the cluster configuration, so asking for it sends no request to set
  // the pairing secret.
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_config(context));
  context.io.out << pairing_status_text(reply.pairing, now_ms()) << '\n';
  co_return Unit{};
}

}  // namespace korvel::commands
