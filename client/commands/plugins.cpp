// `korvel plugin`: the node keeps and runs the plugins; each subcommand sends its requests one
// after another on the connection and prints what comes back. Installing and updating show what
// the plugin's manifest makes every node run and ask before the record is saved.

#include <fmt/format.h>
#include "core/files/path_text.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "client/cli/value_rules.h"
#include "client/commands/command_steps.h"
#include "client/commands/gen/handlers_plugins.h"
#include "client/commands/plugin_text.h"
#include "client/commands/session_text.h"
#include "client/commands/stream_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/request.h"
#include "protocol/codec/json_io.h"
#include "protocol/json/calendar.h"
#include "protocol/json/pretty_text.h"
#include "protocol/plugins.h"

namespace korvel::commands {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

// Reading a plugin source can mean a clone on the node.
constexpr std::chrono::minutes kSourceWait{10};

// One plugin request and its reply; the node's plugin_error fails like its error.
template <class Request>
asio::awaitable<Result<node::DeclaredAnswer<Request>>> send_plugin_request(
    ConnectedContext& context, const Request& request,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  // Two layers can fail here. The macro returns early when the exchange itself fails; otherwise
  // `answer` is a result of its own, holding either the declared reply or the node's refusal,
  // which is turned into an ordinary error. Callers therefore see a single Result and need no
  // check for a refusal.
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, request, timeout));
  if (!answer) co_return node::refusal_error(answer.error());
  co_return std::move(*answer);
}

// The reply is local to this coroutine, so its list is moved out instead of copied.
asio::awaitable<Result<std::vector<proto::PluginRecord>>> request_plugin_list(
    ConnectedContext& context) {
  const ClientMessage::ListPlugins request{};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await send_plugin_request(context, request));
  co_return std::move(reply.plugins);
}

// Fetches the whole list and picks the exact id from it, so each call costs one round trip and
// sees the node's state at that moment. The match is moved out of the local list, which is then
// dropped.
asio::awaitable<Result<proto::PluginRecord>> find_installed_plugin(ConnectedContext& context,
                                                                   const std::string& id) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto plugins, co_await request_plugin_list(context));
  for (auto& plugin : plugins) {
    if (plugin.id == id) co_return std::move(plugin);
  }
  co_return Error{fmt::format("plugin '{}' is not installed", terminal_safe_text(id))};
}

// Sends a complete record, not a set of changes: a caller that edits an installed plugin must
// start from the stored record to keep its other fields. The returned record is the one in the
// node's reply.
asio::awaitable<Result<proto::PluginRecord>> request_plugin_save(
    ConnectedContext& context, const proto::PluginRecord& record) {
  const ClientMessage::SavePlugin request{.plugin = record};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await send_plugin_request(context, request));
  co_return std::move(reply.plugin);
}

}  // namespace

// Reads the stored record, flips one field and sends the whole record back. When the flag already
// has the wanted value, nothing is saved and the command still succeeds.
asio::awaitable<Status<>> set_plugin_enabled(ConnectedContext& context, const std::string& id,
                                             bool enabled) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto found, co_await find_installed_plugin(context, id));
  const std::string_view word = enabled ? "enabled" : "disabled";
  if (found.enabled == enabled) {
    context.io.out << fmt::format("{} is already {}.\n", terminal_safe_text(id), word);
    co_return Unit{};
  }
  // `found` is not read after this move; the messages use `id` and `word` instead.
  proto::PluginRecord changed = std::move(found);
  changed.enabled = enabled;
  KORVEL_CO_TRY(co_await request_plugin_save(context, changed));
  context.io.out << fmt::format("{} {}.\n", terminal_safe_text(id), word);
  co_return Unit{};
}

namespace {

// A directory here is a local source on the connected node, whose id the node tells; any other
// text is a git URL, as typed.
asio::awaitable<Result<proto::PluginSource>> resolve_plugin_source(ConnectedContext& context,
                                                                   const std::string& text) {
  // The overload with an error code does not throw. A path that cannot be examined counts as no
  // directory, so its text goes on as a git URL and the node's answer decides.
  std::error_code ignored;
  if (!std::filesystem::is_directory(files::path_of_utf8(text), ignored)) {
    co_return proto::PluginSource{proto::PluginSource::Git{.url = text}};
  }
  // The status is requested only for the node id in its reply; the items are ignored. Leaving
  // `node_id` unset addresses the request to no particular node.
  const ClientMessage::GetPluginStatus request{.node_id = std::nullopt};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await send_plugin_request(context, request));
  const std::string& node_text = reply.node_id;
  auto node = json::parse_uuid(node_text);
  if (!node) {
    co_return Error{fmt::format("node id '{}' is not a UUID", terminal_safe_text(node_text)),
                    node.error().message};
  }
  // The path is made absolute on this side, because a relative one such as "./my-plugin" has
  // meaning only in the directory where the command was typed.
  KORVEL_CO_ASSIGN_OR_RETURN(auto path, absolutize_path_arg(text));
  co_return proto::PluginSource{
      proto::PluginSource::Local{.path = std::move(path), .node_id = *node}};
}

asio::awaitable<Result<M::PluginInspected>> request_plugin_inspection(
    ConnectedContext& context, const proto::PluginSource& source,
    const std::optional<std::string>& git_ref) {
  // A local source is inspected on the node recorded in it, since its path belongs to that node.
  // For a git source the node stays unset.
  std::optional<json::Uuid> node;
  if (const auto* local = std::get_if<proto::PluginSource::Local>(&source.value)) {
    node = local->node_id;
  }
  const ClientMessage::InspectPlugin request{.source = source, .git_ref = git_ref, .node_id = node};
  // This request passes the long wait; the other plugin requests in these commands leave the
  // timeout unset.
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply,
                             co_await send_plugin_request(context, request, kSourceWait));
  co_return std::move(reply);
}

std::string inspected_description(const M::PluginInspected& inspected) {
  return describe_plugin_manifest(inspected.manifest,
                                  plugin_source_summary(inspected.source, inspected.commit));
}

// What the nodes would run, and the native-code warning; then the question, unless `--yes`.
Status<> approve_manifest(ConnectedContext& context, const M::PluginInspected& inspected,
                          std::string_view since_approved, bool yes, std::string_view question) {
  // The preview goes to the error stream, which leaves standard output to the final result line,
  // also when the output is piped.
  context.io.err << inspected_description(inspected) << since_approved;
  // `--yes` skips the question but not the warning. The flush puts the text on screen before the
  // save request is sent.
  if (yes) {
    context.io.err << kNativeCodeWarning << '\n' << std::flush;
    return Unit{};
  }
  return confirm_or_cancel(context.io, kNativeCodeWarning,
                           approval_text(fmt::format("{} [y/N] ", question)));
}

}  // namespace

asio::awaitable<Status<>> run(const cli::plugin::Ls&, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto plugins, co_await request_plugin_list(context));
  context.io.out << plugin_list_text(plugins);
  co_return Unit{};
}

// Resolves and inspects the source as an install does, but prints to standard output, asks nothing
// and saves nothing. The hash shown is the value an install would store and a later update would
// compare against.
asio::awaitable<Status<>> run(const cli::plugin::Inspect& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto source, co_await resolve_plugin_source(context, args.source));
  KORVEL_CO_ASSIGN_OR_RETURN(auto inspected,
                             co_await request_plugin_inspection(context, source, args.git_ref));
  context.io.out << inspected_description(inspected)
                 << fmt::format("  Hash:     {}\n", one_line_text(inspected.manifest_hash));
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::plugin::Install& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto source, co_await resolve_plugin_source(context, args.source));
  KORVEL_CO_ASSIGN_OR_RETURN(auto inspected,
                             co_await request_plugin_inspection(context, source, args.git_ref));
  // Approval must come before the save below: on a refusal the coroutine ends here, and no record
  // has been sent.
  if (auto approved = approve_manifest(context, inspected, {}, args.yes, "Install it?");
      !approved) {
    co_return approved.error();
  }
  const json::Timestamp now = json::timestamp_now();
  proto::PluginRecord record{};
  // The record is filled from the inspection reply and not from the typed arguments, so the
  // source, commit, manifest and hash that are saved are the same ones the user has just been
  // shown.
  record.id = inspected.manifest.id;
  record.source = inspected.source;
  record.commit = inspected.commit;
  record.manifest = inspected.manifest;
  record.manifest_hash = inspected.manifest_hash;
  record.enabled = true;
  record.removed = false;
  record.applies_to.nodes = args.on;
  record.run_as_users = wildcard_run_as(args.run_as);
  // Both times come from one clock reading, so a new record has equal creation and update times.
  record.created_at = now;
  record.updated_at = now;
  KORVEL_CO_ASSIGN_OR_RETURN(auto saved, co_await request_plugin_save(context, record));
  context.io.out << fmt::format("Installed {} {}. Check each node with `korvel plugin status`.\n",
                                one_line_text(saved.id), one_line_text(saved.manifest.version));
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::plugin::Update& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto stored, co_await find_installed_plugin(context, args.id));
  // The source comes from the stored record, so an update cannot switch a plugin to another place;
  // only `git_ref` can be chosen on the command line.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto inspected, co_await request_plugin_inspection(context, stored.source, args.git_ref));
  // The save below keeps the stored id and replaces the manifest. Without this check the record
  // could carry the id of one plugin and the manifest of another.
  if (inspected.manifest.id != stored.id) {
    co_return Error{fmt::format("the source now declares plugin '{}', not '{}'",
                                one_line_text(inspected.manifest.id), one_line_text(stored.id))};
  }
  // Hash and commit are compared separately, which gives three outcomes. Both equal: nothing to
  // do. Same hash, but the commit moved from "aaa" to "bbb": a short question. Different hash: the
  // full manifest is shown again, whatever the commit. Two absent commits compare equal, so a
  // source without commits is judged by its hash alone.
  const bool same_hash = inspected.manifest_hash == stored.manifest_hash;
  const bool same_commit = inspected.commit == stored.commit;
  const std::string id = terminal_safe_text(args.id);
  if (same_hash && same_commit) {
    context.io.out << fmt::format("{} is already up to date.\n", id);
    co_return Unit{};
  }
  // Under the approved manifest only the commit moved: the new source is named and the update
  // still asked for. A changed manifest is shown and approved again, as when installing.
  Status<> approved = Unit{};
  if (same_hash) {
    context.io.err << fmt::format(
        "{}: {}\n", id,
        visible_one_line_text(plugin_source_summary(inspected.source, inspected.commit)));
    // With `--yes` the status keeps its initial success value and the save goes ahead without a
    // question. No native-code warning is passed here, because the manifest is the one already
    // approved.
    if (!args.yes) approved = confirm_or_cancel(context.io, {}, approval_text("Update it? [y/N] "));
  } else {
    approved = approve_manifest(context, inspected, "The manifest changed since you approved it.\n",
                                args.yes, "Update it?");
  }
  if (!approved) co_return approved.error();
  // Starting from the stored record keeps the enabled flag, the target nodes, the run-as table and
  // the creation time. Only the three fields assigned below change. `stored` must not be read
  // after the move.
  proto::PluginRecord record = std::move(stored);
  record.manifest = inspected.manifest;
  record.manifest_hash = inspected.manifest_hash;
  record.commit = inspected.commit;
  KORVEL_CO_ASSIGN_OR_RETURN(auto saved, co_await request_plugin_save(context, record));
  context.io.out << fmt::format("Updated {} to {}.\n", one_line_text(saved.id),
                                one_line_text(saved.manifest.version));
  co_return Unit{};
}

// No lookup comes first, so an id that is not installed is left for the node to judge. The reply's
// content is not used; its arrival is the success.
asio::awaitable<Status<>> run(const cli::plugin::Rm& args, ConnectedContext& context) {
  const ClientMessage::RemovePlugin request{.id = args.id};
  KORVEL_CO_TRY(co_await send_plugin_request(context, request));
  context.io.out << "Removed.\n";
  co_return Unit{};
}

// An absent `--node` is passed on as absent, and the heading is printed from the node id in the
// reply, so the user sees which node answered.
asio::awaitable<Status<>> run(const cli::plugin::Status& args, ConnectedContext& context) {
  const ClientMessage::GetPluginStatus request{.node_id = args.node};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await send_plugin_request(context, request));
  const auto& status = reply;
  context.io.out << plugin_status_text(status.node_id, status.items);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::plugin::Logs& args, ConnectedContext& context) {
  const ClientMessage::GetPluginLog request{.plugin_id = args.id, .node_id = args.node};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await send_plugin_request(context, request));
  // The log is text of many lines, so it is written as a block instead of being forced onto one
  // line; the writer is told whether the output is a terminal.
  write_node_content(context.io.out, context.io.out_is_terminal, reply.text);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::plugin::View& args, ConnectedContext& context) {
  codec::StringMap<std::string> params;
  for (const auto& pair : args.params) {
    auto [key, value] = cli::split_key_value(pair);
    // A repeated key is no error and the last value wins: pairs that split into ("k", "1") and
    // ("k", "2") send only "2" for "k".
    params.insert_or_assign(std::move(key), std::move(value));
  }
  const ClientMessage::RenderPluginView request{
      .plugin_id = args.id, .view_id = args.view, .node_id = args.node, .params = params};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await send_plugin_request(context, request));
  // The view's reply is printed as indented JSON, not drawn as a view. The line feed is added
  // separately after it.
  const std::string text = json::reindent_pretty(codec::to_json_text(reply.reply));
  write_node_content(context.io.out, context.io.out_is_terminal, text);
  context.io.out << '\n';
  co_return Unit{};
}

// A reply leads to one of two ends: a launch description, which is reported as an error because
// this command opens no terminal session, or a finished process, whose output is printed and whose
// exit decides the result.
asio::awaitable<Status<>> run(const cli::plugin::Run& args, ConnectedContext& context) {
  proto::PluginCommandTarget target{};
  target.session_id = args.session;
  target.project_id = args.project;
  const ClientMessage::RunPluginCommand request{
      .plugin_id = args.id, .command_id = args.command_id, .node_id = args.node, .target = target};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await send_plugin_request(context, request));
  const auto& finished = reply;
  // This is tested before the output and exit code are looked at, so a launch reply prints no
  // output and always fails the command.
  if (finished.launch) {
    // The arguments are joined with spaces and without quoting, as text for the message; nothing
    // is executed here.
    std::string arguments;
    for (const auto& argument : finished.launch->arguments) {
      if (!arguments.empty()) arguments += ' ';
      arguments += argument;
    }
    co_return Error{
        fmt::format("'{}' opens a terminal session; start it from the app, or run: {} {}",
                    one_line_text(finished.launch->name), one_line_text(finished.launch->command),
                    one_line_text(arguments))};
  }
  write_node_content(context.io.out, context.io.out_is_terminal, finished.output);
  // The flush makes the command's output appear before the toast and the error, which go to the
  // other stream.
  context.io.out << std::flush;
  if (finished.toast) context.io.err << one_line_text(finished.toast->message) << '\n';
  // Only an exit code that is present and zero is a success. Code 3 gives "command exited with
  // code 3"; an absent code is reported as "command exited with a signal".
  if (finished.exit_code && *finished.exit_code == 0) co_return Unit{};
  const std::string how =
      finished.exit_code ? fmt::format("code {}", *finished.exit_code) : std::string("a signal");
  co_return Error{fmt::format("command exited with {}", how)};
}

}  // namespace korvel::commands
