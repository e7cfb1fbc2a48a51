// `korvel workspace`: the node's workspaces (projects), their saved layouts, and bringing one up
// from a layout (workspace_open.h).

#include <fmt/format.h>

#include <chrono>
#include <ostream>

#include "client/cli/repo_link.h"
#include "client/commands/column_text.h"
#include "client/commands/command_steps.h"
#include "client/commands/gen/handlers_workspaces.h"
#include "client/commands/session_text.h"
#include "client/node_requests/cluster.h"
#include "client/workspaces/workspace_layout.h"
#include "client/workspaces/workspace_open.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"
#include "node/request.h"
#include "protocol/cluster.h"
#include "protocol/json/uuid.h"
#include "protocol/projects.h"

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

std::string safe(std::string_view text) {
  return one_line_text(text);
}

// Prints whole seconds in UTC. For 90061 the day is 1970-01-02 and the remaining 3661 seconds give
// 01:01:01.
std::string utc_seconds(const json::Timestamp& time) {
  using namespace std::chrono;
  const sys_seconds instant{seconds{time.seconds}};
  // floor rounds towards the past where a plain cast would round towards zero, so the time of day
  // is never negative: -1 becomes 1969-12-31 23:59:59.
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss clock{instant - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

std::string id_text(const json::Uuid& id) {
  return json::to_string(id);
}

Error node_failure(const node::Refusal& refusal) {
  return node::refusal_error(refusal);
}

// Costs a request of its own, so import and clone call it only when no node was given.
asio::awaitable<Result<json::Uuid>> connected_node_id(ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_status(context));
  co_return reply.cluster.node_id;
}

// One line per layout: its id, its name, the default mark, then each slot as "name [kind]". A
// layout without slots ends after the colon.
std::string layout_line(const proto::Project& project, const proto::WorkspaceLayout& layout) {
  std::vector<std::string> slots;
  for (const auto* slot : workspaces::collect_layout_slots(layout.tree)) {
    slots.push_back(
        fmt::format("{} [{}]", safe(slot->name), workspaces::slot_kind_word(slot->kind)));
  }
  const bool is_default = project.workspace.default_layout == layout.id;
  return fmt::format("{}  {}{}: {}", id_text(layout.id), safe(layout.name),
                     is_default ? " (default)" : "", fmt::join(slots, ", "));
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new reason. The return after it covers a value outside the listed ones.
std::string_view skip_reason(proto::ProjectImportSkipReason reason) {
  switch (reason) {
    case proto::ProjectImportSkipReason::InvalidPath:
      return "InvalidPath";
    case proto::ProjectImportSkipReason::Missing:
      return "Missing";
    case proto::ProjectImportSkipReason::AlreadyProject:
      return "AlreadyProject";
  }
  return "InvalidPath";
}

}  // namespace

asio::awaitable<Status<>> run(const cli::workspace::Ls&, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto projects,
                             co_await workspaces::request_project_list(context.node));
  if (projects.empty()) {
    context.io.out << "No projects.\n";
    co_return Unit{};
  }
  context.io.out << fmt::format("{:<38} {:<30} DIR\n", "ID", "NAME");
  for (const auto& project : projects) {
    // Names are cut with a limit of 28 for a column of 30, so a long one does not push DIR out of
    // line. The directory comes last and is printed in full.
    context.io.out << fmt::format("{:<38} {:<30} {}\n", id_text(project.id),
                                  safe(truncate_with_ellipsis(project.name, 28)),
                                  safe(project.working_dir));
  }
  co_return Unit{};
}

// Fetches the whole project list and searches it here by id; an id that is not in it is an error,
// not an empty answer.
asio::awaitable<Status<>> run(const cli::workspace::Get& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto projects,
                             co_await workspaces::request_project_list(context.node));
  const auto found = std::find_if(projects.begin(), projects.end(),
                                  [&](const proto::Project& p) { return p.id == args.project_id; });
  if (found == projects.end()) {
    co_return Error{fmt::format("project {} not found", id_text(args.project_id))};
  }
  const auto& p = *found;
  auto& out = context.io.out;
  out << "ID:      " << id_text(p.id) << "\nName:    " << safe(p.name)
      << "\nDir:     " << safe(p.working_dir) << '\n';
  // Optional fields get a line only when they are set, so their absence in the output means they
  // have no value.
  if (p.description) out << "Desc:    " << safe(*p.description) << '\n';
  if (p.node_id) out << "Node:    " << id_text(*p.node_id) << '\n';
  for (const auto& line : workspaces::run_as_lines(p.run_as_users))
    out << "Run as:  " << safe(line) << '\n';
  if (p.default_shell) out << "Shell:   " << safe(*p.default_shell) << '\n';
  out << "Created: " << utc_seconds(p.created_at) << '\n';
  if (p.last_active) out << "Active:  " << utc_seconds(*p.last_active) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::workspace::New& args, ConnectedContext& context) {
  ClientMessage::CreateProject create{};
  create.name = args.name;
  create.description = args.description;
  // A directory that cannot be made absolute ends the command before the request is sent, so no
  // project is created.
  KORVEL_CO_ASSIGN_OR_RETURN(create.working_dir, absolutize_path_arg(args.dir));
  create.node_id = args.node;
  create.run_as_users = workspaces::run_as_users_from_option(args.run_as);
  // A blank shell counts as not given and leaves the field unset; any other value is sent trimmed.
  if (args.shell && !workspaces::trim_blank(*args.shell).empty())
    create.default_shell = std::string(workspaces::trim_blank(*args.shell));
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, create));
  const auto& p = reply.project;
  context.io.out << "Project created: " << id_text(p.id) << "\n  Name: " << safe(p.name)
                 << "\n  Dir:  " << safe(p.working_dir) << '\n';
  if (p.description) context.io.out << "  Desc: " << safe(*p.description) << '\n';
  co_return Unit{};
}

// Options are copied into the request as optional values, and the checks on directory and link
// come before it is sent, so a bad one means that nothing is updated.
asio::awaitable<Status<>> run(const cli::workspace::Update& args, ConnectedContext& context) {
  ClientMessage::UpdateProject update{};
  update.project_id = args.project_id;
  update.name = args.name;
  update.description = args.description;
  if (args.dir) {
    KORVEL_CO_ASSIGN_OR_RETURN(update.working_dir, absolutize_path_arg(*args.dir));
  }
  update.node_id = args.node;
  // Without this test the field would be filled on every update, and a missing option could not be
  // told from one given with an empty value.
  if (args.run_as) update.run_as_users = workspaces::run_as_users_from_option(args.run_as);
  update.default_shell = args.shell;
  // Three cases: no option leaves the patch untouched, a blank one clears the stored link, and any
  // other text must parse as a link and replaces it.
  if (args.link) {
    if (workspaces::trim_blank(*args.link).empty()) {
      update.repo_link = codec::Patch<proto::ProjectRepoLink>::clear();
    } else {
      KORVEL_CO_ASSIGN_OR_RETURN(auto link, cli::parse_repo_link(*args.link));
      update.repo_link = codec::Patch<proto::ProjectRepoLink>::set(std::move(link));
    }
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, update));
  // What is printed comes from the node's reply, not from the arguments, so it also shows fields
  // this update did not mention.
  const auto& p = reply.project;
  auto& out = context.io.out;
  out << "Project " << id_text(p.id) << " updated.\n  Name: " << safe(p.name)
      << "\n  Dir:  " << safe(p.working_dir) << '\n';
  for (const auto& line : workspaces::run_as_lines(p.run_as_users))
    out << "  Run as: " << safe(line) << '\n';
  if (p.default_shell) out << "  Shell: " << safe(*p.default_shell) << '\n';
  co_return Unit{};
}

// No confirmation is asked for here: the request goes out at once, and the message is printed only
// after the reply has arrived.
asio::awaitable<Status<>> run(const cli::workspace::Rm& args, ConnectedContext& context) {
  const ClientMessage::DeleteProject request{.project_id = args.project_id};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  context.io.out << "Project " << id_text(reply.project_id) << " deleted.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::workspace::Layouts& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto project,
                             co_await workspaces::fetch_workspace(context.node, args.workspace));
  // No saved layouts is a normal answer, so the command succeeds with a message.
  if (project.workspace.layouts.empty()) {
    context.io.out << "Workspace " << safe(project.name) << " has no saved layouts.\n";
    co_return Unit{};
  }
  for (const auto& layout : project.workspace.layouts) {
    context.io.out << layout_line(project, layout) << '\n';
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::workspace::Open& args, ConnectedContext& context) {
  const workspaces::OpenRequest open{.workspace = args.workspace,
                                     .layout = args.layout,
                                     .node = args.node,
                                     .limit = std::chrono::seconds{std::max<std::uint64_t>(
                                         1, std::min<std::uint64_t>(args.timeout, 86400))},
                                     .connection_host = context.reached.host};
  KORVEL_CO_ASSIGN_OR_RETURN(auto opened,
                             co_await workspaces::open_workspace_layout(context.node, open));
  // Slots that were not started count as already running, so the two numbers add up to all slots:
  // 3 slots with 1 started print "1 started, 2 already running".
  const auto started = static_cast<std::size_t>(
      std::count_if(opened.slots.begin(), opened.slots.end(),
                    [](const workspaces::SlotOutcome& s) { return s.started; }));
  context.io.out << fmt::format(
      "Workspace {} opened with layout {}: {} started, {} already running.\n",
      safe(opened.workspace_name), safe(opened.layout_name), started,
      opened.slots.size() - started);
  for (const auto& slot : opened.slots) {
    context.io.out << fmt::format("  {:<8} {:<24} {:<8} {}\n", slot.started ? "started" : "running",
                                  safe(truncate_with_ellipsis(slot.name, 22)),
                                  workspaces::slot_kind_word(slot.kind), id_text(slot.id));
  }
  co_return Unit{};
}

// Works in one of three ways: typed paths are imported as they are, no paths with `all` imports
// each suitable candidate, and no paths without it only lists the candidates and changes nothing.
asio::awaitable<Status<>> run(const cli::workspace::Import& args, ConnectedContext& context) {
  json::Uuid node{};
  if (args.node) {
    node = *args.node;
  } else {
    KORVEL_CO_ASSIGN_OR_RETURN(auto connected, co_await connected_node_id(context));
    node = connected;
  }
  std::vector<std::string> paths;
  // Typed paths win: when there are some, `all` is not looked at and no candidates are requested.
  if (!args.paths.empty()) {
    for (const auto& path : args.paths) {
      KORVEL_CO_ASSIGN_OR_RETURN(auto place, absolutize_path_arg(path));
      paths.push_back(std::move(place));
    }
  } else {
    const ClientMessage::ListProjectImportCandidates request{.node_id = node};
    KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
    // There are two layers of failure. The macro above returns when the exchange itself fails; a
    // reply that did arrive can still hold the node's refusal, which is turned into an error here.
    if (!reply) co_return node_failure(reply.error());
    const auto& candidates = reply->candidates;
    if (!args.all) {
      if (candidates.empty()) context.io.out << "No Claude Code or Codex folders found.\n";
      for (const auto& candidate : candidates) {
        std::vector<std::string_view> sources;
        for (const auto source : candidate.sources) {
          sources.push_back(source == proto::ProjectImportSource::Claude ? "claude" : "codex");
        }
        // Being a project is tested first, so a project whose folder is gone shows as "project",
        // not as "missing".
        const char* state = candidate.project_id ? "project" : candidate.exists ? "new" : "missing";
        context.io.out << fmt::format("{:<8} {:<14} {}\n", state,
                                      fmt::format("{}", fmt::join(sources, ",")),
                                      safe(candidate.path));
      }
      co_return Unit{};
    }
    for (const auto& candidate : candidates) {
      // The same candidates that the listing calls "new"; folders that are missing or already
      // projects are not sent.
      if (candidate.exists && !candidate.project_id) paths.push_back(candidate.path);
    }
  }
  // Reached only with `all` when no candidate qualified, since typed paths leave at least one
  // entry. It avoids sending an empty import.
  if (paths.empty()) {
    context.io.out << "Nothing to import.\n";
    co_return Unit{};
  }
  const ClientMessage::ImportProjects request{.node_id = node, .paths = paths};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  if (!reply) co_return node_failure(reply.error());
  const auto& imported = *reply;
  for (const auto& p : imported.created) {
    context.io.out << fmt::format("Imported {} ({}) {}\n", safe(p.name), id_text(p.id),
                                  safe(p.working_dir));
  }
  // Skipped paths are reported but do not fail the command, even if nothing was imported. A script
  // that needs to know has to read these lines.
  for (const auto& skip : imported.skipped) {
    context.io.out << fmt::format("Skipped  {} ({})\n", safe(skip.path), skip_reason(skip.reason));
  }
  co_return Unit{};
}

// The path and the link are checked before the node is looked up, so a mistake in either costs no
// request and starts no clone.
asio::awaitable<Status<>> run(const cli::workspace::Clone& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto path, absolutize_path_arg(args.path));
  std::optional<proto::ProjectRepoLink> link;
  if (args.link) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto parsed, cli::parse_repo_link(*args.link));
    link = std::move(parsed);
  }
  json::Uuid node{};
  if (args.node) {
    node = *args.node;
  } else {
    KORVEL_CO_ASSIGN_OR_RETURN(auto connected, co_await connected_node_id(context));
    node = connected;
  }
  context.io.out << "Cloning " << safe(args.url) << " ...\n";
  // The next step waits for the node to answer, and without the flush the line could sit in the
  // stream's buffer until the clone is over.
  context.io.out.flush();
  ClientMessage::CloneProject request{.node_id = node,
                                      .url = args.url,
                                      .path = std::move(path),
                                      .name = args.name,
                                      .run_as_user = args.run_as,
                                      .repo_link = link};
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, request));
  // As with import, the answer can arrive and still be a refusal; `answer->project` may be read
  // only after this test.
  if (!answer) co_return node_failure(answer.error());
  const auto& p = answer->project;
  context.io.out << "Project created: " << id_text(p.id) << "\n  Name: " << safe(p.name)
                 << "\n  Dir:  " << safe(p.working_dir) << '\n';
  co_return Unit{};
}

}  // namespace korvel::commands
