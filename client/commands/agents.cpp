// `korvel agents`: the agent configuration a node keeps (instruction files per agent tool, the
// tracked skills, subagents and commands, and their template variables). The node renders,
// compares, writes and deletes; these commands ask and print what it answers, as text or JSON.

#include <fmt/format.h>

#include "client/commands/column_text.h"
#include "client/commands/gen/handlers_agents.h"
#include "client/commands/stream_text.h"
#include "client/tool_framework/tool_connection.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/ask.h"
#include "protocol/agent_docs.h"
#include "protocol/codec/json_io.h"
#include "protocol/json/pretty_text.h"

namespace korvel::commands {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

// The node knows the user-scope instruction document by this id.
constexpr std::string_view kUserScopeDocId = "11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9";

// Used for values printed inside a row, where a line break in a name or path would split the row
// in two.
std::string safe(std::string_view text) {
  return one_line_text(text);
}

// Asset requests and prune address a scope by this value, while document requests use the id from
// doc_id_of. Both test the project first, so they agree on which scope a target means.
proto::AgentDocScope scope_of(const cli::agents::Target& target) {
  if (target.project) {
    return proto::AgentDocScope{proto::AgentDocScope::Project{.project_id = *target.project}};
  }
  return proto::AgentDocScope{proto::AgentDocScope::User{}};
}

// A project's instruction document shares the project's id, so no lookup is needed. The
// dereference relies on the constant above being well-formed UUID text.
json::Uuid doc_id_of(const cli::agents::Target& target) {
  if (target.project) return *target.project;
  return *json::parse_uuid(kUserScopeDocId);
}

// A refusal of a document request that means the scope has no saved document.
enum class AgentFailure { no_document };

// The node tells that a scope has no saved document only in its refusal's words: "not found" in
// them. This is the one place they are read.
Error agent_refusal(std::string words) {
  // The match is a case-sensitive substring: "document not found" is classed as no_document, while
  // "Not found" would stay a plain error. Callers test the class through is_not_found and do not
  // read the words again.
  const bool no_document = words.find("not found") != std::string::npos;
  return no_document ? Error{AgentFailure::no_document, std::move(words)} : Error{std::move(words)};
}

// One request and its reply on the command's connection. The node's agent_doc_error and
// agent_asset_error fail as its error does, with the message alone.
template <class Request>
asio::awaitable<Result<node::DeclaredAnswer<Request>>> agent_request(node::NodeConnection& node,
                                                                     const Request& request) {
  // Two results are nested here. The outer one fails when no usable answer came or the node
  // refused the request; the inner one fails when the answer is the request's own declared error.
  // Only when both hold is there a value, hence the double dereference at the end.
  auto answer = co_await node::ask(node, request, nullptr, node::reply_timeout());
  if (!answer) {
    std::string words = one_line_text(answer.error().message);
    // Only a refusal in the node's own words may be read as a missing document. Other failures
    // keep their message but get no class, so a lost connection cannot be mistaken for an empty
    // scope.
    if (answer.error().is(node::NodeFailure::refused_as_said)) {
      co_return agent_refusal(std::move(words));
    }
    co_return Error{std::move(words)};
  }
  // The inner failure is the node's declared error for this request, and it goes through the same
  // reading of its words.
  if (!*answer) co_return agent_refusal(one_line_text(answer->error().message));
  co_return std::move(**answer);
}

// Each command connects once and sends all its requests over that connection, one after another.
asio::awaitable<Result<node::NodeConnection>> connect_for(const EndpointContext& context) {
  co_return co_await tool_framework::connect_daemon_with_context(context.endpoint);
}

// Records written field by field in their declared order, indented.
template <class T>
void print_json_list(std::ostream& out, const std::vector<T>& records) {
  out << json::reindent_pretty(codec::to_json_text(records)) << '\n';
}

std::string_view state_label(proto::AgentFileState state) {
  // There is no default case, so a compiler can warn when a new state lacks a label; a value
  // outside the enum falls through to "error". The longest label, "unsupported", has 11 characters
  // and fits the 12-column field the status rows use.
  switch (state) {
    case proto::AgentFileState::Missing:
      return "missing";
    case proto::AgentFileState::InSync:
      return "in-sync";
    case proto::AgentFileState::Outdated:
      return "outdated";
    case proto::AgentFileState::LocalEdit:
      return "edited";
    case proto::AgentFileState::Diverged:
      return "diverged";
    case proto::AgentFileState::NotApplicable:
      return "n/a";
    case proto::AgentFileState::NotInstalled:
      return "no-tool";
    case proto::AgentFileState::Unsupported:
      return "unsupported";
    case proto::AgentFileState::RenderError:
      return "error";
  }
  return "error";
}

std::string kinds_text(const std::vector<proto::AgentAssetKind>& kinds) {
  // The dash keeps the column visible when there are no kinds. Several kinds are joined by commas
  // without spaces, so the list stays one word.
  if (kinds.empty()) return "-";
  std::string text;
  for (const auto kind : kinds) {
    if (!text.empty()) text += ',';
    text += wire_word(kind);
  }
  return text;
}

std::string note_of(const std::optional<std::string>& detail) {
  // The two leading spaces belong to the note, so a row without detail ends right after its path
  // with no trailing blanks.
  return detail ? fmt::format("  ({})", one_line_text(*detail)) : std::string();
}

bool is_not_found(const Error& failure) {
  return failure.is(AgentFailure::no_document);
}

void print_agent_vars(std::ostream& out, const proto::AgentVarsRecord& vars) {
  // The hint appears only if both maps are empty. A node entry with no variables in it would
  // suppress the hint and print nothing, which is why unsetting a node's last variable removes its
  // entry.
  if (vars.defaults.empty() && vars.nodes.empty()) {
    out << "No variables. Add one with: korvel agents vars set repos /data/Repos\n";
    return;
  }
  for (const auto& [name, value] : vars.defaults) {
    out << fmt::format("{} = {}\n", safe(name), safe(value));
  }
  // Node values follow the defaults and carry the node's id, so a name set in both places shows up
  // twice, told apart by the suffix.
  for (const auto& [node, values] : vars.nodes) {
    for (const auto& [name, value] : values) {
      out << fmt::format("{} = {}  [node {}]\n", safe(name), safe(value), json::to_string(node));
    }
  }
}

asio::awaitable<Result<M::AgentDocStatus>> request_doc_status(node::NodeConnection& node,
                                                              const cli::agents::Target& target) {
  const ClientMessage::GetAgentDocStatus request{
      .doc_id = doc_id_of(target), .node_id = target.node, .user = target.user};
  co_return co_await agent_request(node, request);
}

// The saved assets whose scope is `scope`, in list order.
std::vector<json::Uuid> asset_ids_in_scope(const std::vector<proto::AgentAssetRecord>& assets,
                                           const proto::AgentDocScope& scope) {
  // ListAgentAssets is sent without a scope, so the selection is made here by comparing whole
  // scopes. A project's assets match only the same project, and the user scope matches neither.
  std::vector<json::Uuid> ids;
  for (const auto& asset : assets) {
    if (asset.scope == scope) ids.push_back(asset.id);
  }
  return ids;
}

}  // namespace

asio::awaitable<Status<>> run(const cli::agents::Tools& args, EndpointContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await connect_for(context));
  const ClientMessage::ListAgentProviders request{};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await agent_request(node, request));
  std::ostream& out = context.io.out;
  if (args.json) {
    print_json_list(out, reply.providers);
    co_return Unit{};
  }
  for (const auto& provider : reply.providers) {
    std::string user = "-";
    // The file name decides whether a path is shown at all. With the name notes.md and no
    // directory the column reads ~/notes.md; with a directory but no name it stays "-".
    if (provider.user_instructions) {
      user = fmt::format("{}/{}", provider.user_dir.value_or("~"), *provider.user_instructions);
    }
    // The widths are minimums: shorter values are padded, longer ones push the rest of the row to
    // the right and are not cut.
    out << fmt::format("{:<10} {:<16} user: {:<28} project: {:<34} assets: {}\n",
                       safe(provider.key), safe(provider.label), safe(user),
                       safe(provider.project_instructions.value_or("-")),
                       kinds_text(provider.user_kinds));
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::agents::Users& args, EndpointContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await connect_for(context));
  const ClientMessage::ListAgentUsers request{.node_id = args.node};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await agent_request(node, request));
  std::ostream& out = context.io.out;
  if (args.json) {
    print_json_list(out, reply.users);
    co_return Unit{};
  }
  for (const auto& user : reply.users) {
    out << fmt::format("{}{}  {}\n", safe(user.user), user.is_default ? " (default)" : "",
                       safe(user.home));
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::agents::Status& args, EndpointContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await connect_for(context));
  // This stays empty when the scope has no saved document. That is a normal state, since a scope
  // can have assets alone, so just the other failures end the command.
  std::vector<proto::AgentDocTargetStatus> targets;
  auto docs = co_await request_doc_status(node, args.target);
  if (docs) {
    targets = std::move(docs->targets);
  } else if (!is_not_found(docs.error())) {
    co_return std::move(docs).error();
  }
  const ClientMessage::GetAgentAssetStatus asset_request{
      .scope = scope_of(args.target), .node_id = args.target.node, .user = args.target.user};
  // Nothing has been printed up to this point, so a failure of either request leaves standard
  // output empty instead of holding half a report.
  KORVEL_CO_ASSIGN_OR_RETURN(auto assets, co_await agent_request(node, asset_request));
  std::ostream& out = context.io.out;
  if (args.json) {
    using codec::to_json_value;
    // The JSON form carries all the targets the node returned, disabled ones included; the text
    // form below leaves those out.
    json::Object value;
    value.insert("assets", to_json_value(assets.items));
    value.insert("context", to_json_value(assets.context));
    value.insert("instructions", to_json_value(targets));
    out << json::to_pretty(json::Value(std::move(value))) << '\n';
    co_return Unit{};
  }
  const auto& where = assets.context;
  out << fmt::format("{} / {} / {} ({})\n", safe(where.node), wire_word(where.os), safe(where.user),
                     safe(where.home));
  // This records whether a row was printed, not whether the node returned something. A scope with
  // nothing but disabled targets and no assets therefore still gets the closing line.
  bool any = false;
  for (const auto& target : targets) {
    if (!target.enabled) continue;
    any = true;
    out << fmt::format("{:<12} {:<28} {}{}\n", state_label(target.state), safe(target.label),
                       safe(target.abs_path), note_of(target.detail));
  }
  for (const auto& item : assets.items) {
    any = true;
    // The three parts are joined first so that the 28-column padding applies to the label as a
    // whole.
    const std::string label =
        fmt::format("{} {} ({})", wire_word(item.kind), safe(item.name), safe(item.provider));
    out << fmt::format("{:<12} {:<28} {}{}\n", state_label(item.state), label, safe(item.abs_path),
                       note_of(item.detail));
  }
  if (!any) out << "Nothing is managed in this scope yet.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::agents::Render& args, EndpointContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await connect_for(context));
  // Unlike status and apply, a scope without a saved document is an error here, because there is
  // nothing else to render.
  KORVEL_CO_ASSIGN_OR_RETURN(auto docs, co_await request_doc_status(node, args.target));
  std::ostream& out = context.io.out;
  for (const auto& target : docs.targets) {
    // Naming a tool selects it by key even if it is disabled; without a name the enabled targets
    // are shown. A key that matches no target prints nothing and still succeeds.
    const bool chosen = args.tool ? target.key == *args.tool : target.enabled;
    if (!chosen) continue;
    out << fmt::format("==> {} ({})\n", safe(target.abs_path), state_label(target.state));
    // Expected content wins over the detail, and it counts as present even when it is an empty
    // string. The detail is shown in brackets only when there is no content, so it is not taken
    // for the file's text.
    if (target.expected) {
      write_node_content(out, context.io.out_is_terminal, *target.expected);
    } else if (target.detail) {
      out << fmt::format("[{}]\n", one_line_text(*target.detail));
    } else {
      out << "[nothing to write]\n";
    }
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::agents::Apply& args, EndpointContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await connect_for(context));
  const cli::agents::Target& target = args.target;
  std::vector<proto::AgentApplyResult> results;
  const ClientMessage::ApplyAgentDoc doc_request{.doc_id = doc_id_of(target),
                                                 .targets = args.only,
                                                 .node_id = target.node,
                                                 .user = target.user,
                                                 .overwrite = args.overwrite,
                                                 .bulk = false};
  // The document goes first and the assets after it, which is also the order of the results
  // printed. A scope without a document leaves `results` empty and moves on to its assets.
  auto applied = co_await agent_request(node, doc_request);
  if (applied) {
    results = std::move(applied->results);
  } else if (!is_not_found(applied.error())) {
    co_return std::move(applied).error();
  }
  if (!args.docs_only) {
    const ClientMessage::ListAgentAssets list_request{};
    // ApplyAgentAssets takes ids rather than a scope, so the saved assets are listed first and
    // narrowed to this scope.
    KORVEL_CO_ASSIGN_OR_RETURN(auto saved, co_await agent_request(node, list_request));
    auto ids = asset_ids_in_scope(saved.assets, scope_of(target));
    // With no assets in the scope the second request is not sent at all, rather than being sent
    // with an empty list.
    if (!ids.empty()) {
      const ClientMessage::ApplyAgentAssets asset_request{.ids = std::move(ids),
                                                          .node_id = target.node,
                                                          .user = target.user,
                                                          .overwrite = args.overwrite,
                                                          .bulk = false};
      KORVEL_CO_ASSIGN_OR_RETURN(auto written, co_await agent_request(node, asset_request));
      for (auto& result : written.results) results.push_back(std::move(result));
    }
  }
  std::ostream& out = context.io.out;
  if (args.json) {
    print_json_list(out, results);
    co_return Unit{};
  }
  bool skipped = false;
  for (const auto& result : results) {
    // A result that was neither written nor given an error prints no row here, though the JSON
    // form above includes it.
    if (result.written) {
      out << fmt::format("wrote    {}\n", safe(result.abs_path));
    } else if (result.error) {
      skipped = true;
      out << fmt::format("skipped  {}  ({})\n", safe(result.abs_path),
                         one_line_text(*result.error));
    }
  }
  // The hint is left out when overwrite was already on, because running the same command again
  // would change nothing about those skips.
  if (skipped && !args.overwrite)
    out << "Re-run with --overwrite to replace files edited on the node.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::agents::Prune& args, EndpointContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await connect_for(context));
  // The same request serves the preview and the deletion. The node is told which by the apply
  // field, and the wording below follows the same flag, so the two must stay in step.
  const ClientMessage::PruneAgentFiles request{.scope = scope_of(args.target),
                                               .node_id = args.target.node,
                                               .user = args.target.user,
                                               .apply = args.apply};
  KORVEL_CO_ASSIGN_OR_RETURN(auto pruned, co_await agent_request(node, request));
  std::ostream& out = context.io.out;
  if (pruned.files.empty()) {
    out << "Nothing to clean up.\n";
    co_return Unit{};
  }
  // The trailing space here and the one in the format string put two spaces before each path, as
  // in "removed  /home/a/x.md".
  const std::string_view word = args.apply ? "removed " : "would remove ";
  for (const auto& file : pruned.files) out << fmt::format("{} {}\n", word, safe(file));
  if (!args.apply) out << "Re-run with --apply to delete them.\n";
  co_return Unit{};
}

// The variables as the node holds them, changed by `change` and saved back whole; the listing
// is of the record the node answers with.
template <class Change>
asio::awaitable<Status<>> change_agent_vars(EndpointContext& context, Change change) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await connect_for(context));
  const ClientMessage::GetAgentVars read_request{};
  KORVEL_CO_ASSIGN_OR_RETURN(auto current, co_await agent_request(node, read_request));
  proto::AgentVarsRecord vars = std::move(current.vars);
  // The change edits this copy in place and must leave the rest of it alone: whatever it drops is
  // absent from the record sent back.
  change(vars);
  const ClientMessage::SaveAgentVars save_request{.vars = vars};
  KORVEL_CO_ASSIGN_OR_RETURN(auto saved, co_await agent_request(node, save_request));
  // Printing the reply rather than the local copy shows the variables as the node stored them.
  print_agent_vars(context.io.out, saved.vars);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::agents::Vars&, EndpointContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await connect_for(context));
  const ClientMessage::GetAgentVars request{};
  KORVEL_CO_ASSIGN_OR_RETURN(auto current, co_await agent_request(node, request));
  print_agent_vars(context.io.out, current.vars);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::agents::VarsSet& args, EndpointContext& context) {
  // `args` is captured by reference, which holds because the change runs inside this awaited call,
  // before `args` can go away.
  co_return co_await change_agent_vars(context, [&args](proto::AgentVarsRecord& vars) {
    // Indexing by node creates that node's entry when its first variable is set. An existing name
    // is overwritten, and setting a name for a node leaves a default of the same name as it was.
    auto& values = args.node ? vars.nodes[*args.node] : vars.defaults;
    values.insert_or_assign(args.name, args.value);
  });
}

// A name that is not there changes nothing; a node whose last variable goes loses its entry.
asio::awaitable<Status<>> run(const cli::agents::VarsUnset& args, EndpointContext& context) {
  co_return co_await change_agent_vars(context, [&args](proto::AgentVarsRecord& vars) {
    // Without a node only the default goes; values of the same name set for single nodes stay.
    if (!args.node) {
      vars.defaults.erase(args.name);
    } else if (auto found = vars.nodes.find(*args.node); found != vars.nodes.end()) {
      found->second.erase(args.name);
      // Erasing from the inner map leaves `found` valid, so it can still be used to remove the
      // entry. If a node had just `repos`, unsetting it empties the map and the node disappears
      // from the listing.
      if (found->second.empty()) vars.nodes.erase(found);
    }
  });
}

}  // namespace korvel::commands
