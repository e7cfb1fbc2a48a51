// `korvel factory share ...` and `korvel factory files ...`: each hands its options to the
// matching tool as the tool's values, judged by the tool's own checks, and runs the factory's call
// the tool runs too on the command's connection. A share's invite link is a credential: it is
// printed once, on standard output, and never logged.

#include <boost/asio/awaitable.hpp>

#include <iostream>
#include <iterator>
#include <ostream>

#include "client/commands/factory/builders.h"
#include "client/commands/gen/handlers_factory.h"
#include "client/factory/cli_print.h"
#include "client/factory/file_label.h"
#include "client/factory/node/factory_file_calls.h"
#include "client/factory/node/factory_file_ops.h"
#include "client/factory/node/factory_share_calls.h"
#include "client/factory/node/factory_share_ops.h"
#include "client/factory/share_rows.h"
#include "client/mcp/gen/factory_file_tools.h"
#include "client/mcp/gen/factory_share_tools.h"
#include "core/files/input_reads.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "protocol/codec/json_io.h"
#include "protocol/json/pretty_text.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace f = cli::factory;

namespace {

// Standard input is read whole, up to the size of any config file the factory keeps.
constexpr std::size_t kMaxStdinBytes = std::size_t{16} << 20;

// Awaits an operation that gives a text and prints that text on a line of its own. An awaitable
// does not start until it is awaited, so whatever the operation refers to must still exist then;
// the callers keep their values in locals and await this function before they return. A failed
// operation prints nothing and passes its error on.
asio::awaitable<Status<>> print_result(ConnectedContext& context,
                                       asio::awaitable<Result<std::string>> operation) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto text, co_await std::move(operation));
  context.io.out << terminal_safe_text(text) << '\n';
  co_return Unit{};
}

namespace share_tools = mcp::factory_share_tools;

// A list the command line left empty is not given.
std::optional<std::vector<std::string>> list_if_any(const std::vector<std::string>& texts) {
  // The parser gives an empty list both for an option left out and for one without entries, so the
  // two cannot be told apart here. Where an empty list has a meaning of its own, as for a share's
  // partner users, this helper must not be used.
  if (texts.empty()) return std::nullopt;
  return texts;
}

// The tool's values judged as its reader judges them, or the message the call fails with.
template <class Args>
Result<Args> judged_values(Result<Args, tool_framework::ToolArgError> checked) {
  // Turns the tool checks' own error type into the plain Error that the commands return, keeping
  // the message alone.
  if (!checked) return Error{std::move(checked.error().message)};
  return std::move(*checked);
}

namespace file_tools = mcp::factory_file_tools;

// A switch the command line left off is not given.
std::optional<bool> true_if(bool on) {
  // Gives true or nothing, never false, so a tool's check sees a switch left off as an absent
  // value.
  if (!on) return std::nullopt;
  return true;
}

// The file the options name, as the file tools' values; the rest is for the caller to add.
template <class Input>
Input file_target_input(const f::FilesTarget& target) {
  // Works for any input type with these six members; the read and write commands use it, so both
  // name a file in the same way.
  Input input;
  input.project = target.project;
  input.company = target.company;
  input.folder_team = true_if(target.folder_team);
  input.settings = true_if(target.settings);
  input.path = target.path;
  input.overlay = target.overlay;
  return input;
}

// The limit is 16 << 20, that is 16777216 bytes, and the same number appears in the message for
// longer input. The result is Utf8Text, not raw bytes.
Result<Utf8Text> read_all(std::istream& in) {
  return files::read_whole_input(in, kMaxStdinBytes,
                                 "it is longer than " + std::to_string(kMaxStdinBytes) + " bytes");
}

}  // namespace

// JSON is handled before the test for an empty list, so a script that asks for JSON gets JSON even
// when there are no shares, and the "No factory shares." sentence is for people alone.
asio::awaitable<Status<>> run(const f::ShareList& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto shares, co_await factory::fetch_factory_shares(context.node));
  std::ostream& out = context.io.out;
  if (args.json) {
    std::string text;
    codec::append_json_text(text, shares);
    out << json::reindent_pretty(text) << '\n';
    co_return Unit{};
  }
  if (shares.empty()) {
    out << "No factory shares.\n";
    co_return Unit{};
  }
  out << factory::factory_share_header() << '\n';
  for (const auto& share : shares) out << factory::format_factory_share_row(share) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const f::ShareCreate& args, ConnectedContext& context) {
  // The values are matched to the tool's fields by position. Accounts, projects and partner users
  // have the same type, so swapping two of them would still compile and would send the wrong
  // lists.
  const share_tools::FactoryShareCreateInput input{args.name,
                                                   args.label,
                                                   list_if_any(args.accounts),
                                                   list_if_any(args.projects),
                                                   list_if_any(args.partner_users),
                                                   args.expires_hours,
                                                   args.node};
  KORVEL_CO_ASSIGN_OR_RETURN(auto checked,
                             judged_values(share_tools::check_factory_share_create_input(input)));
  const factory::ShareCreateValues values = factory::share_create_values(checked);
  // The share is made by this call, and its link is at hand in the reply alone here; the lines
  // below are where the command hands it over.
  KORVEL_CO_ASSIGN_OR_RETURN(auto created, co_await factory::create_share(values, context.node));
  // The link stands on its own line after a blank one, so it can be copied whole, and
  // one_line_text keeps it to that line.
  context.io.out << "Share " << json::to_string(created.share.id)
                 << " created. Send this link to your partner (single use):\n\n"
                 << one_line_text(created.link) << '\n';
  co_return Unit{};
}

// Takes the same path as the update and revoke commands: options to tool input, the tool's check,
// the factory's values, then the call, whose text print_result writes.
asio::awaitable<Status<>> run(const f::ShareAccept& args, ConnectedContext& context) {
  const share_tools::FactoryShareAcceptInput input{args.link, args.label, args.node};
  KORVEL_CO_ASSIGN_OR_RETURN(auto checked,
                             judged_values(share_tools::check_factory_share_accept_input(input)));
  const factory::ShareAcceptValues values = factory::share_accept_values(checked);
  co_return co_await print_result(context, factory::accept_share(values, context.node));
}

asio::awaitable<Status<>> run(const f::ShareUpdate& args, ConnectedContext& context) {
  // Accounts and projects left empty count as not given, so this command cannot send an empty list
  // for them. The last field, the partner's users, starts as not given and is settled below.
  share_tools::FactoryShareUpdateInput input{args.share, list_if_any(args.accounts),
                                             list_if_any(args.projects), std::nullopt};
  // An empty list of the partner's users clears it; none given keeps it.
  if (args.clear_partner_users || !args.partner_users.empty()) {
    // With the clear switch and no users this is an empty list, which is present and so clears.
    // With users named, the list holds them whether or not the switch is on, for example one name
    // gives a list of one.
    input.partner_users = args.partner_users;
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto checked,
                             judged_values(share_tools::check_factory_share_update_input(input)));
  const factory::ShareUpdateValues values = factory::share_update_values(checked);
  co_return co_await print_result(context, factory::update_share(values, context.node));
}

asio::awaitable<Status<>> run(const f::ShareRevoke& args, ConnectedContext& context) {
  const share_tools::FactoryShareRevokeInput input{args.share};
  KORVEL_CO_ASSIGN_OR_RETURN(auto checked,
                             judged_values(share_tools::check_factory_share_revoke_input(input)));
  // The call is given a member of checked, which stays in this coroutine's frame until
  // print_result has finished.
  co_return co_await print_result(context, factory::revoke_share(checked.share, context.node));
}

// Asks for the files of a project or a company, as judged by the tool's check. An error carried
// inside the listing is handed to the printer beside the files and does not fail the command; a
// call that fails outright does.
asio::awaitable<Status<>> run(const f::FilesList& args, ConnectedContext& context) {
  const file_tools::FactoryFilesInput input{args.project, args.company, true_if(args.folder_team)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto checked,
                             judged_values(file_tools::check_factory_files_input(input)));
  const factory::FilesValues values = factory::files_values(checked);
  KORVEL_CO_ASSIGN_OR_RETURN(auto listing, co_await factory::list_files(values, context.node));
  if (args.json) {
    context.io.out << json::to_pretty(factory::factory_file_list_to_json(listing)) << '\n';
  } else {
    factory::print_factory_files(context.io.out, listing.repo, listing.branch, listing.error,
                                 listing.files);
  }
  co_return Unit{};
}

// A file that does not exist is an answer and not a failed call, and the two forms treat it
// differently: JSON prints the reply as it is and succeeds, while the plain form fails with a hint
// on how to create the file.
asio::awaitable<Status<>> run(const f::FilesRead& args, ConnectedContext& context) {
  const auto input = file_target_input<file_tools::FactoryFileReadInput>(args.target);
  KORVEL_CO_ASSIGN_OR_RETURN(auto checked,
                             judged_values(file_tools::check_factory_file_read_input(input)));
  const factory::FileTargetValues values = factory::file_target_values(checked);
  KORVEL_CO_ASSIGN_OR_RETURN(auto file, co_await factory::read_file(values, context.node));
  if (args.json) {
    context.io.out << json::to_pretty(factory::factory_file_read_to_json(file)) << '\n';
    co_return Unit{};
  }
  // Tests for an absent text, not an empty one. A stored file of zero length passes and prints
  // nothing. No line end is added after the text, so redirected output matches what is stored.
  if (!file.text) {
    co_return Error{one_line_text(factory::factory_file_label(file.file)) +
                    " does not exist yet; `korvel factory files write` creates it"};
  }
  // The file as it is stored; on a terminal its control characters are shown, not obeyed.
  context.io.out << (context.io.out_is_terminal ? terminal_safe_text(*file.text) : *file.text)
                 << std::flush;
  co_return Unit{};
}

// The text comes from the named file, else from standard input if asked for, else there is none. A
// named file wins when both are given, and standard input is then left unread. An empty file still
// yields a text, so it writes an empty file; having no text at all is what turns the write into a
// deletion.
asio::awaitable<Status<>> run(const f::FilesWrite& args, ConnectedContext& context) {
  std::optional<std::string> text;
  if (args.file) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto read, read_text_option_file(*args.file));
    text = std::move(read).text();
  } else if (args.read_stdin) {
    // Over-long or otherwise unreadable input fails here with the context put before the reason,
    // before the node is asked for anything.
    KORVEL_CO_ASSIGN_OR_RETURN(auto read,
                               with_static_context(read_all(context.io.in),
                                                   "could not read the text from standard input"));
    text = std::move(read).text();
  }
  auto input = file_target_input<file_tools::FactoryFileWriteInput>(args.target);
  // No text deletes the file.
  input.delete_ = true_if(!text);
  input.text = std::move(text);
  input.revision = args.revision;
  // The check sees the text, the deletion switch and the revision together, so it can judge them
  // as a combination.
  KORVEL_CO_ASSIGN_OR_RETURN(auto checked,
                             judged_values(file_tools::check_factory_file_write_input(input)));
  const factory::FileWriteValues values = factory::file_write_values(checked);
  co_return co_await print_result(context, factory::write_file(values, context.node));
}

}  // namespace korvel::commands
