/*
 * Reports a cluster's problems and an AI setup check to the terminal and, when asked, repairs them
 * through requests to a node. Requests go through reply_or_refusal, which folds a node's refusal
 * into an ordinary error. The cluster run prints every finding first, then passes three gates (fix
 * wanted, no session credential, a terminal to answer at) before asking about repairs one by one,
 * each carried out over a connection of its own. The AI setup check has no prompts: its fix is a
 * single request, replaced by a plain query under a session credential.
 */
#include "client/cluster_doctor/doctor_steps.h"

#include <istream>
#include <ostream>

#include "client/cluster_doctor/findings.h"
#include "core/files/input_reads.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "identity/proof_labels.h"
#include "node/ask.h"
#include "node/connection_error.h"
#include "node/request.h"
#include "protocol/cluster.h"
#include "protocol/connection.h"
#include "protocol/json/uuid.h"
#include "protocol/knowledge.h"
#include "protocol/updates.h"

namespace korvel::cluster_doctor {

namespace asio = boost::asio;
using node::NodeConnection;
using M = ServerMessage;

namespace {

// The timeout message in repair spells this out as "60s", so change both together.
constexpr auto kUpdateWait = std::chrono::seconds(60);

// Sends the request and waits for the first message `accepts` holds for; a node `error` or
// `knowledge_error` becomes the error with its message.
asio::awaitable<Result<ServerMessage>> reply_or_refusal(NodeConnection& node,
                                                        const ClientMessage& request,
                                                        const node::Accepts& accepts,
                                                        std::chrono::milliseconds timeout,
                                                        std::ostream& err) {
  KORVEL_CO_TRY(co_await node.send(request));
  // Counting a knowledge error as an answer ends the wait at once; otherwise such a refusal would
  // not satisfy the caller's test. The lambda holds the caller's test by reference, which works
  // because it is awaited before this coroutine returns.
  node::Accepts test = [&accepts](const ServerMessage& message) {
    return accepts(message) || message.holds<M::KnowledgeError>();
  };
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node::ask_node(node, nullptr, test, &err, timeout,
                                                                 node::NodeErrors::answer));
  // Node errors arrive here as replies because of NodeErrors::answer above. Their text comes from
  // the node, so it is reduced to one line before it is shown.
  if (const auto* error = reply.get_if<M::Error>()) co_return Error{one_line_text(error->message)};
  if (const auto* error = reply.get_if<M::KnowledgeError>()) {
    co_return Error{one_line_text(error->message)};
  }
  co_return std::move(reply);
}

// The same for a request that declares its one reply: the answer about its subject, handed back
// as that message.
template <class Request>
asio::awaitable<Result<typename proto::ReplyOf<Request>::type>> reply_or_refusal(
    NodeConnection& node, const Request& request, std::chrono::milliseconds timeout,
    std::ostream& err) {
  // These locals live in the coroutine frame, so the references given to the other overload stay
  // valid while it is suspended. The request itself belongs to the caller, who must keep it alive
  // until the await ends.
  const node::Accepts accepts = node::declared_answers(request);
  const ClientMessage message{request};
  auto answer = co_await reply_or_refusal(node, message, accepts, timeout, err);
  co_return node::reply_of<typename proto::ReplyOf<Request>::type>(std::move(answer));
}

// Asks once and takes "y" or "yes" in any case, with white space ignored; everything else,
// including end of input, means no. A failed read also returns false but sets failed, so the
// caller must look at failed before treating the result as a refusal.
bool yes(const DoctorIo& io, const ApprovalText& prompt, Status<>& failed) {
  io.out << prompt.text() << std::flush;
  auto read = files::read_input_line(io.in);
  if (!read) {
    failed = Error{"reading the answer failed"};
    return false;
  }
  const std::string line = read->value_or("");
  std::string lower;
  for (char c : line) {
    if (!std::isspace(static_cast<unsigned char>(c))) lower += static_cast<char>(std::tolower(c));
  }
  return lower == "y" || lower == "yes";
}

// A cluster action's acknowledgement (one that names another action is passed over): its message,
// or the refusal's.
template <class Request>
asio::awaitable<Result<std::string>> acknowledged(NodeConnection& node, const Request& request,
                                                  const DoctorIo& io) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto ack,
                             co_await reply_or_refusal(node, request, io.reply_timeout, io.err));
  if (!ack.ok) co_return Error{one_line_text(ack.message)};
  co_return one_line_text(ack.message);
}

// Connects anew for each repair instead of using the connection the report came from. The result
// is the node's message on success, possibly empty, or an error for the caller to print.
asio::awaitable<Result<std::string>> repair(const ClusterFinding& finding, const DoctorIo& io) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await io.connect());
  if (std::holds_alternative<VersionMismatch>(finding)) {
    ClientMessage::ClusterSelfUpdateFromUrl request{};
    request.refresh_artifacts = false;
    // Does not go through acknowledged, because an update gets a longer wait and a timeout message
    // of its own; other errors pass through unchanged.
    auto reply = co_await reply_or_refusal(node, request, kUpdateWait, io.err);
    if (!reply) {
      if (reply.error().is(node::ConnectionError::Kind::timed_out)) {
        co_return Error{"the daemon did not answer within 60s"};
      }
      co_return std::move(reply).error();
    }
    const auto& ack = *reply;
    if (!ack.ok) co_return Error{one_line_text(ack.message)};
    co_return one_line_text(ack.message);
  }
  if (const auto* stale = std::get_if<StaleEntry>(&finding)) {
    const ClientMessage::RemoveNode request{stale->node_id};
    co_return co_await acknowledged(node, request, io);
  }
  if (const auto* changed = std::get_if<IdentityChanged>(&finding)) {
    // Sends the identity recorded in the finding, the same finding the prompt was built from, so a
    // yes covers that identity and not one presented later.
    const ClientMessage::TrustPeerIdentity request{changed->node_id, changed->presented};
    co_return co_await acknowledged(node, request, io);
  }
  // The last kind is assumed rather than tested: std::get throws if the variant ever gains another
  // alternative without a branch above.
  const ClientMessage::RemovePeerAddress request{std::get<LeftoverAddress>(finding).address};
  co_return co_await acknowledged(node, request, io);
}

}  // namespace

// Judges by length and prefix alone, without asking a node, so true says what the token looks like
// and not that it is accepted.
bool is_session_credential(std::string_view token) {
  return token.size() >= 5 && token.starts_with(proof_labels::kSessionCredentialPrefix);
}

// Fails when the status request fails or an answer cannot be read. Findings, skipped repairs and
// failed repairs are printed and still end in success, so the returned status does not tell
// whether the cluster is healthy.
asio::awaitable<Status<>> run_cluster_doctor(NodeConnection& node, bool fix,
                                             bool session_credential, const DoctorIo& io) {
  const ClientMessage::ClusterStatus request{};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply,
                             co_await reply_or_refusal(node, request, io.reply_timeout, io.err));
  const proto::ClusterInfo& cluster = reply.cluster;
  std::size_t connected = 0;
  for (const auto& peer : cluster.peers) connected += peer.connected ? 1 : 0;
  // The node's words as its findings below show them.
  io.out << "Cluster from "
         << visible_one_line_text(cluster.display_name ? *cluster.display_name
                                                       : json::to_string(cluster.node_id))
         << " ("
         << visible_one_line_text(cluster.version ? *cluster.version
                                                  : std::string("unknown version"))
         << "): " << connected << " of " << cluster.peers.size() << " peers connected\n";
  auto findings = find_cluster_problems(cluster);
  if (findings.empty()) {
    io.out << "  [ok  ] identities, entries and versions agree\n" << std::flush;
    co_return Unit{};
  }
  for (const auto& finding : findings) {
    io.out << "  [" << finding_mark(finding) << "] "
           << visible_one_line_text(describe_cluster_finding(finding)) << "\n";
  }
  if (!fix) {
    io.out << "\nRun `korvel doctor --fix` in a terminal to repair the cluster entries.\n"
           << std::flush;
    co_return Unit{};
  }
  // Tested before the terminal check, so a shell with such a credential learns the real obstacle
  // even when its input is piped.
  if (session_credential) {
    io.out
        << "\n\nNot repaired: this shell holds a limited session credential. Pass the node admin "
           "token (`korvel --token <token> doctor --fix`).\n"
        << std::flush;
    co_return Unit{};
  }
  // Without this gate, piped input could answer the prompts in place of a person.
  if (!io.in_is_terminal) {
    io.out << "\n\nNot repaired: each cluster repair needs a yes at a terminal. Run `korvel doctor "
              "--fix` interactively, or use the node's menu in the app's Cluster view.\n"
           << std::flush;
    co_return Unit{};
  }
  io.out << "\n";
  // The update request names no node, so one question covers all version mismatches. Three
  // mismatches and one stale entry lead to two prompts, and a no to the update is not asked again.
  bool update_asked = false;
  for (const auto& finding : findings) {
    if (std::holds_alternative<VersionMismatch>(finding)) {
      if (update_asked) continue;
      update_asked = true;
    }
    Status<> failed = Unit{};
    bool confirmed = yes(io, approval_text(cluster_repair_prompt(finding)), failed);
    // An unreadable answer ends the whole run, since the following prompts would read from the
    // same input.
    if (!failed) co_return failed;
    if (!confirmed) {
      io.out << "  skipped\n";
      continue;
    }
    auto done = co_await repair(finding, io);
    // A failed repair is reported and the loop goes on, as the findings are repaired
    // independently.
    if (!done)
      io.out << "  failed - " << done.error().full_text() << "\n";
    else if (done->empty())
      io.out << "  done\n";
    else
      io.out << "  done - " << *done << "\n";
  }
  io.out << std::flush;
  co_return Unit{};
}

// Prints the state after the fix when one was sent, because both requests are answered with the
// same status message. Problems found are printed and do not make the result an error.
asio::awaitable<Status<>> print_ai_setup_check(NodeConnection& node, bool fix,
                                               bool session_credential, const DoctorIo& io) {
  const bool send_fix = fix && !session_credential;
  // Named requests, and no co_await inside a conditional: GCC 12 mishandles both.
  const ClientMessage::FixAiSetup fix_request{};
  const ClientMessage::GetAiSetup get_request{};
  // Both branches below assign this, so the starting error is not what the caller sees.
  Result<ServerMessage::AiSetup> asked = Error{""};
  if (send_fix) {
    asked = co_await reply_or_refusal(node, fix_request, io.reply_timeout, io.err);
  } else {
    asked = co_await reply_or_refusal(node, get_request, io.reply_timeout, io.err);
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, std::move(asked));
  const proto::AiSetupStatus& status = reply.status;
  io.out << "AI setup on " << one_line_text(status.node_name) << " (agents run as "
         << one_line_text(status.user) << ")" << (status.enabled ? "" : " - turned off") << "\n";
  // Counts missing and failed checks; those that do not apply or are turned off are listed without
  // prompting a repair hint.
  int problems = 0;
  for (const auto& check : status.checks) {
    // Every tag is four characters wide, which keeps the labels lined up.
    const char* tag = "ok  ";
    switch (check.state) {
      case proto::AiSetupState::Ok:
        tag = "ok  ";
        break;
      case proto::AiSetupState::Missing:
        tag = "MISS";
        ++problems;
        break;
      case proto::AiSetupState::NotApplicable:
        tag = "n/a ";
        break;
      case proto::AiSetupState::Disabled:
        tag = "off ";
        break;
      case proto::AiSetupState::Error:
        tag = "FAIL";
        ++problems;
        break;
    }
    io.out << "  [" << tag << "] " << one_line_text(check.label);
    if (check.detail) io.out << " - " << one_line_text(*check.detail);
    io.out << "\n";
  }
  // Comes before the general hint, because running with --fix again under the same credential
  // would change nothing. It is printed even when no check has a problem.
  if (fix && session_credential) {
    io.out
        << "\nNot repaired: this shell holds a limited session credential. Use Fix now on the AI "
           "setup card (Knowledge view) in the Korvel app, or pass the node admin token (`korvel "
           "--token <token> doctor --fix`).\n";
  } else if (problems > 0 && !send_fix) {
    io.out << "\nRun `korvel doctor --fix` to repair.\n";
  }
  io.out << std::flush;
  co_return Unit{};
}

}  // namespace korvel::cluster_doctor
