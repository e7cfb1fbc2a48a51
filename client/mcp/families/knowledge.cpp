// The handlers of the knowledge tools: the repository's lessons, proposing one, and the notes
// tools over one connection per call.

#include <fmt/format.h>

#include "client/knowledge/knowledge_text.h"
#include "client/mcp/gen/knowledge_tools.h"
#include "client/node_requests/knowledge.h"
#include "client/settings/machine_label.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_context.h"
#include "client/tool_framework/tool_request.h"
#include "core/result/result_try.h"
#include "protocol/json/uuid.h"
#include "protocol/knowledge.h"
#include "protocol/notes.h"

namespace korvel::mcp::knowledge_tools {

namespace asio = boost::asio;
using M = ServerMessage;
using node::holds;

namespace {

// One request of a notes tool on the call's connection; an accepted `note_error` fails with its
// message.
asio::awaitable<Result<ServerMessage>> notes_request(node::NodeConnection& node,
                                                     const ClientMessage& request,
                                                     const node::Accepts& accepts) {
  // `accepts` decides which message ends the wait. A NoteError reaches the test below only if the
  // predicate lets it through, so every predicate must also admit the errors that belong to its
  // request; otherwise the caller does not get the node's message.
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await tool_framework::request_step(
                                             node, request, accepts, node::reply_timeout()));
  if (const auto* error = reply.get_if<M::NoteError>()) co_return Error{error->message};
  co_return std::move(reply);
}

// A notes request its declaration answers, asked as notes_request asks; its `note_error` fails
// with its message.
template <class Request>
asio::awaitable<Result<node::DeclaredAnswer<Request>>> ask_notes(node::NodeConnection& node,
                                                                 const Request& request) {
  std::ostream* const quiet = nullptr;
  co_return co_await node_requests::ask_knowledge(node, request, quiet, node::reply_timeout());
}

// Asks for the vault list on the call's own connection. The request carries no id, so its
// predicate has to recognise errors by what they lack.
asio::awaitable<Result<std::vector<proto::VaultSummary>>> fetch_vaults(node::NodeConnection& node) {
  const ClientMessage request{ClientMessage::ListVaults{}};
  const node::Accepts accepts = [](const ServerMessage& m) {
    if (m.holds<M::VaultList>()) return true;
    const auto* error = m.get_if<M::NoteError>();
    // An error that names a path or a request id belongs to some other request. For example, one
    // with the path "a.md" is passed over, while one with neither field ends this wait.
    return error != nullptr && !error->path && !error->request_id;
  };
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await notes_request(node, request, accepts));
  // The pointer cannot be null here: the predicate admits only a VaultList or a NoteError, and
  // notes_request has already turned the latter into a failure.
  co_return std::move(reply.get_if<M::VaultList>()->vaults);
}

// The vault a call names: none for the node's default, else the id of the vault it names.
asio::awaitable<Result<std::optional<std::string>>> resolve_vault(
    node::NodeConnection& node, const tool_framework::Checked<std::optional<std::string>>& vault) {
  // There are two layers to unwrap: a failed check is an error, and a passed check can still hold
  // no value. Both are settled before the vault list is requested, so only a call that names a
  // vault pays for that request.
  if (!vault) co_return Error{vault.error().message};
  if (!*vault) co_return std::optional<std::string>();
  KORVEL_CO_ASSIGN_OR_RETURN(auto vaults, co_await fetch_vaults(node));
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, knowledge::resolve_notes_vault(vaults, **vault));
  co_return std::optional<std::string>(std::move(id));
}

// One predicate for search, create, move and delete, matched by the id the caller put in its
// request. The lambda owns its copy of the id, so it does not depend on the caller's string.
node::Accepts by_request_id(std::string id) {
  return [id = std::move(id)](const ServerMessage& m) {
    if (const auto* result = m.get_if<M::NoteActionResult>()) return result->request_id == id;
    if (const auto* hits = m.get_if<M::NoteSearchResults>()) return hits->request_id == id;
    const auto* error = m.get_if<M::NoteError>();
    // An error without a request id is not accepted. If the id is "x", an error carrying "x" ends
    // the wait, and one carrying "y" or none does not.
    return error != nullptr && error->request_id && *error->request_id == id;
  };
}

// A prepared move or delete, answered by the node's `note_action_result`.
asio::awaitable<Result<std::string>> notes_action(node::NodeConnection& node,
                                                  const ClientMessage& request,
                                                  const std::string& request_id) {
  const node::Accepts accepts = by_request_id(request_id);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await notes_request(node, request, accepts));
  // Reading the reply as a NoteActionResult relies on the id being fresh for each request: search
  // results with this id could pass the predicate too, but no search was sent under it.
  co_return std::move(reply.get_if<M::NoteActionResult>()->path);
}

// Puts the separator between lines and not after the last: "a" and "b" with "\n" give "a\nb". No
// lines give an empty string, and since the test looks at the text so far, an empty first line
// adds no separator.
std::string join_lines(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += separator;
    out += line;
  }
  return out;
}

// The caller holds the returned connection as a local, and every request of that call, including
// the vault lookup, goes over it.
asio::awaitable<Result<node::NodeConnection>> open(const tool_framework::ToolContext& context) {
  co_return co_await tool_framework::connect_daemon_with_context(context.endpoint);
}

}  // namespace

asio::awaitable<Result<std::string>> run(const LessonsArgs& args,
                                         tool_framework::ToolContext& context) {
  ClientMessage::GetLessons fields{};
  fields.repo_path = args.repo_path;
  // Lessons are asked through the endpoint directly, without the connection that the notes tools
  // open for themselves.
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply,
                             co_await node_requests::ask_knowledge(context.endpoint, fields));
  co_return knowledge::render_repository_lessons(reply.entries);
}

asio::awaitable<Result<std::string>> run(const ProposeLessonArgs& args,
                                         tool_framework::ToolContext& context) {
  ClientMessage::ProposeLesson fields{};
  fields.title = args.title;
  fields.body = args.body;
  fields.repo_path = args.repo_path;
  // The source is not an argument of the tool; it is filled in here from the machine and directory
  // label.
  fields.source = settings::machine_and_directory_label();
  // The reply's content is not needed, only that the request succeeded. A failure returns here, so
  // the text below is never sent for a proposal that failed.
  KORVEL_CO_TRY(co_await node_requests::ask_knowledge(context.endpoint, fields));
  co_return std::string("Proposed. The user will review it in Korvel before it applies.");
}

asio::awaitable<Result<std::string>> run(const NotesVaultsArgs&,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await open(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto vaults, co_await fetch_vaults(node));
  co_return knowledge::held_vault_list_text(vaults);
}

asio::awaitable<Result<std::string>> run(const NotesSearchArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await open(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto query, tool_framework::judged(args.query));
  KORVEL_CO_ASSIGN_OR_RETURN(auto vault, co_await resolve_vault(node, args.vault));
  // A new id for each search, since the predicate picks out this search's answer by it alone.
  const std::string request_id = json::to_string(tool_framework::new_request_id());
  ClientMessage::SearchNotes fields{};
  fields.query = query;
  fields.request_id = request_id;
  fields.vault_id = vault;
  const ClientMessage request{std::move(fields)};
  const node::Accepts accepts = by_request_id(request_id);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await notes_request(node, request, accepts));
  const auto& hits = reply.get_if<M::NoteSearchResults>()->hits;
  // Finding nothing is a normal answer with its own sentence, not an error and not an empty text.
  if (hits.empty()) co_return std::string("No matching notes found.");
  co_return join_lines(knowledge::note_search_hit_texts(hits), "\n\n");
}

asio::awaitable<Result<std::string>> run(const NotesReadArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await open(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto path, tool_framework::judged(args.path));
  KORVEL_CO_ASSIGN_OR_RETURN(auto vault, co_await resolve_vault(node, args.vault));
  ClientMessage::ReadNote fields{};
  fields.path = path;
  fields.vault_id = vault;
  KORVEL_CO_ASSIGN_OR_RETURN(auto note, co_await ask_notes(node, fields));
  // The hash is part of the text because the write tool takes it as `base_sha256`: an agent reads
  // a note, edits it and passes this value back.
  co_return fmt::format("Path: {}\nSHA-256: {}\n\n{}", note.path, note.sha256, note.content);
}

asio::awaitable<Result<std::string>> run(const NotesListArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await open(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto vault, co_await resolve_vault(node, args.vault));
  ClientMessage::ListNotes request{};
  request.vault_id = vault;
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask_notes(node, request));
  const auto& entries = reply.entries;
  // An empty vault also gets a sentence, where joining no lines would give an empty text.
  if (entries.empty()) co_return std::string("The Notes vault is empty.");
  co_return join_lines(knowledge::note_entry_lines(entries), "\n");
}

// A write always names the version it replaces. With a hash from the caller it goes straight to
// WriteNote; without one, the note is created first and the new note's hash is read back. All
// arguments are judged and the vault resolved before either path changes anything.
asio::awaitable<Result<std::string>> run(const NotesWriteArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await open(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto path, tool_framework::judged(args.path));
  KORVEL_CO_ASSIGN_OR_RETURN(auto content, tool_framework::judged(args.content));
  KORVEL_CO_ASSIGN_OR_RETURN(auto base, tool_framework::judged(args.base_sha256));
  KORVEL_CO_ASSIGN_OR_RETURN(auto vault, co_await resolve_vault(node, args.vault));
  std::string base_sha256;
  if (base) {
    base_sha256 = *base;
  } else {
    // Without the version it replaces, a write must create the note: the node refuses a path
    // that exists, so content the agent has not seen is never replaced.
    const std::string request_id = json::to_string(tool_framework::new_request_id());
    ClientMessage::CreateNote create{};
    create.path = path;
    create.request_id = request_id;
    create.vault_id = vault;
    const ClientMessage create_request{std::move(create)};
    const node::Accepts created = by_request_id(request_id);
    // Kept as a result and not unwrapped by the macro, so that the hint about reading the note
    // first can be added to the node's own message.
    auto made = co_await notes_request(node, create_request, created);
    if (!made) {
      co_return Error{
          fmt::format("{}. If this note already exists, read it first and pass its "
                      "SHA-256.",
                      made.error().message)};
    }
    // The note now exists, and the write below needs a hash to build on. Reading it back supplies
    // the hash of the version just created.
    ClientMessage::ReadNote read{};
    read.path = path;
    read.vault_id = vault;
    KORVEL_CO_ASSIGN_OR_RETURN(auto fresh, co_await ask_notes(node, read));
    base_sha256 = fresh.sha256;
  }
  ClientMessage::WriteNote fields{};
  fields.path = path;
  fields.content = content;
  fields.base_sha256 = base_sha256;
  fields.vault_id = vault;
  // The predicate below holds this string by reference, so it must live until the reply has
  // arrived. It is a copy of its own, separate from the fields that are moved into the request.
  const std::string wanted = path;
  // Its answers as its request declares them, and the node's `note_error` about its path.
  const node::Accepts accepts = [answered = node::declared_answers(fields),
                                 &wanted](const ServerMessage& m) {
    if (answered(m)) return true;
    // This message is given no request id here, so an error is matched by path instead. While
    // "a.md" is being written, an error about "b.md" does not end the wait through this test.
    const auto* error = m.get_if<M::NoteError>();
    return error != nullptr && error->path && *error->path == wanted;
  };
  // The move has to come after the predicate is built, because declared_answers reads `fields`.
  const ClientMessage request{std::move(fields)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await notes_request(node, request, accepts));
  // A conflict arrives as an accepted reply and not as a NoteError, so notes_request lets it pass.
  // It must be handled before the reply is read as a NoteSaved below.
  if (reply.holds<M::NoteWriteConflict>()) {
    co_return Error{
        "the note changed since it was read; read it again, preserve the user's "
        "latest edits, and retry with the new SHA-256"};
  }
  const auto& saved = *reply.get_if<M::NoteSaved>();
  co_return fmt::format("Saved {}. New SHA-256: {}", saved.path, saved.sha256);
}

asio::awaitable<Result<std::string>> run(const NotesMoveArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await open(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto from, tool_framework::judged(args.from));
  KORVEL_CO_ASSIGN_OR_RETURN(auto to, tool_framework::judged(args.to));
  KORVEL_CO_ASSIGN_OR_RETURN(auto vault, co_await resolve_vault(node, args.vault));
  const std::string request_id = json::to_string(tool_framework::new_request_id());
  ClientMessage::RenameNote fields{};
  fields.from = from;
  fields.to = to;
  fields.request_id = request_id;
  fields.vault_id = vault;
  const ClientMessage request{std::move(fields)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto moved, co_await notes_action(node, request, request_id));
  // The old path is the one the call gave; the new one is the path the node reports, which is what
  // the agent should use next.
  co_return fmt::format("Moved {} to {}.", from, moved);
}

asio::awaitable<Result<std::string>> run(const NotesDeleteArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await open(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto path, tool_framework::judged(args.path));
  KORVEL_CO_ASSIGN_OR_RETURN(auto vault, co_await resolve_vault(node, args.vault));
  const std::string request_id = json::to_string(tool_framework::new_request_id());
  ClientMessage::DeleteNote fields{};
  fields.path = path;
  fields.request_id = request_id;
  fields.vault_id = vault;
  const ClientMessage request{std::move(fields)};
  // The same id goes into the request and into the predicate that notes_action builds; with two
  // different ids the node's answer would not be recognised.
  KORVEL_CO_ASSIGN_OR_RETURN(auto deleted, co_await notes_action(node, request, request_id));
  co_return fmt::format("Deleted {}.", deleted);
}

}  // namespace korvel::mcp::knowledge_tools
