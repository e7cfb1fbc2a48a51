// `korvel lessons` (the lessons agents proposed and the user reviews), `korvel docs` and
// `korvel guide` (the documentation built into the program).

#include <filesystem>
#include <ostream>

#include "client/commands/gen/handlers_agent_facing.h"
#include "client/docs/docs.h"
#include "client/knowledge/knowledge_text.h"
#include "client/node_requests/knowledge.h"
#include "client/settings/machine_label.h"
#include "client/tool_framework/tool_request.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "protocol/json/uuid.h"
#include "protocol/knowledge.h"

namespace korvel::commands {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

// The repository a lesson is for: the one given, else the current folder, else none.
std::optional<std::string> resolve_lessons_repo_path(const std::optional<std::string>& repo) {
  // A given repository is returned as it was typed, without a check that it exists. The error_code
  // overload of current_path keeps a deleted or unreadable working folder from throwing; it
  // becomes none instead.
  if (repo) return repo;
  std::error_code error;
  const auto here = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return files::path_utf8(here);
}

asio::awaitable<Result<std::vector<proto::KnowledgeEntry>>> fetch_lessons(
    const tool_framework::Endpoint& endpoint) {
  ClientMessage::ListKnowledge fields{};
  fields.kind = proto::KnowledgeKind::Lesson;
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::ask_knowledge(endpoint, fields));
  co_return std::move(reply.entries);
}

// There is no request for a single lesson here, so the whole list is fetched and scanned for the
// id. Approve and drop need the complete entry this returns, because they change one part and send
// the rest back as it was.
asio::awaitable<Result<proto::KnowledgeEntry>> find_lesson(const tool_framework::Endpoint& endpoint,
                                                           const json::Uuid& id) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto lessons, co_await fetch_lessons(endpoint));
  for (auto& entry : lessons) {
    if (entry.id == id && entry.kind == proto::KnowledgeKind::Lesson) co_return std::move(entry);
  }
  co_return Error{"no lesson " + json::to_string(id)};
}

// The entry travels whole, and the one returned is the node's reply rather than the argument.
// Callers print from that reply, so the user sees what was stored.
asio::awaitable<Result<proto::KnowledgeEntry>> save_lesson(const tool_framework::Endpoint& endpoint,
                                                           const proto::KnowledgeEntry& entry) {
  ClientMessage::SaveKnowledge fields{};
  fields.entry = entry;
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::ask_knowledge(endpoint, fields));
  co_return std::move(reply.entry);
}

}  // namespace

asio::awaitable<Status<>> run(const cli::lessons::List& args, EndpointContext& context) {
  // The repository goes to the node with this request, so the choice of lessons is made there. The
  // pending list below instead fetches every lesson and filters it in this process.
  ClientMessage::GetLessons fields{};
  fields.repo_path = resolve_lessons_repo_path(args.repo);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply,
                             co_await node_requests::ask_knowledge(context.endpoint, fields));
  // Lesson text may have been written by agents, so the finished list is passed through
  // terminal_safe_text as a whole just before it is printed.
  context.io.out << terminal_safe_text(knowledge::format_lesson_list(
                        reply.entries, knowledge::FieldLines::kept_on_their_line))
                 << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::lessons::Pending&, EndpointContext& context) {
  // The fetch is not narrowed by status or repository; pending_lessons picks the entries out of
  // the full list.
  KORVEL_CO_ASSIGN_OR_RETURN(auto lessons, co_await fetch_lessons(context.endpoint));
  context.io.out << terminal_safe_text(
      knowledge::format_pending_lessons(knowledge::pending_lessons(std::move(lessons))));
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::lessons::Approve& args, EndpointContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto entry, co_await find_lesson(context.endpoint, args.id));
  entry.status = proto::KnowledgeStatus::Approved;
  // An entry without a repository applies to every repository. Without the global flag the
  // repository stays as proposed: a lesson for /data/app is reported as approved "for /data/app",
  // and with the flag as "for every repository".
  if (args.global) entry.repo.reset();
  KORVEL_CO_ASSIGN_OR_RETURN(auto saved, co_await save_lesson(context.endpoint, entry));
  context.io.out << "Approved '" << one_line_text(saved.name) << "' for "
                 << (saved.repo ? one_line_text(*saved.repo) : std::string("every repository"))
                 << ".\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::lessons::Drop& args, EndpointContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto entry, co_await find_lesson(context.endpoint, args.id));
  // Dropping is a save with the deleted mark set, not a separate delete request, so it takes the
  // same find and save path as an approval.
  entry.deleted = true;
  KORVEL_CO_ASSIGN_OR_RETURN(auto saved, co_await save_lesson(context.endpoint, entry));
  context.io.out << "Dropped '" << one_line_text(saved.name) << "'.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::lessons::Propose& args, EndpointContext& context) {
  ClientMessage::ProposeLesson fields{};
  fields.title = args.title;
  fields.body = args.body;
  fields.repo_path = resolve_lessons_repo_path(args.repo);
  // The label records the machine and directory the proposal came from, separately from the
  // repository it is meant for.
  fields.source = settings::machine_and_directory_label();
  // Only success matters here; the content of the reply is not used.
  KORVEL_CO_TRY(co_await node_requests::ask_knowledge(context.endpoint, fields));
  context.io.out << "Proposed. Review it in the app or with `korvel lessons pending`.\n";
  co_return Unit{};
}

Status<> run(const cli::docs::List&, LocalContext& context) {
  context.io.out << docs::doc_list_text();
  return Unit{};
}

Status<> run(const cli::docs::Search& args, LocalContext& context) {
  std::string query;
  // The shell hands the query over as separate words, which are joined by single spaces: `set` and
  // `up` become "set up". No words give an empty query.
  for (const auto& word : args.query) {
    if (!query.empty()) query += ' ';
    query += word;
  }
  context.io.out << docs::search_docs(query, args.limit);
  return Unit{};
}

Status<> run(const cli::docs::Read& args, LocalContext& context) {
  std::optional<std::string_view> section;
  // The view points into `args` and copies nothing, so it is valid only as long as `args` is,
  // which covers the call below.
  if (args.section) section = *args.section;
  KORVEL_ASSIGN_OR_RETURN(auto text, docs::read_doc_page(args.page, section));
  context.io.out << text;
  return Unit{};
}

Status<> run(const cli::commands::Guide& args, LocalContext& context) {
  docs::GuideChoice choice = docs::GuideChoice::overview;
  // The topics of the command line must stand in GuideChoice in the same order, one place later,
  // because the overview has no topic of its own. Topic 0 becomes choice 1. Adding or moving a
  // topic in one enum alone would print the wrong guide.
  if (args.topic) choice = static_cast<docs::GuideChoice>(static_cast<int>(*args.topic) + 1);
  context.io.out << docs::guide_text(choice);
  return Unit{};
}

}  // namespace korvel::commands
