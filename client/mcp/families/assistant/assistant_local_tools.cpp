// The assistant tools that answer from the program itself: the documentation, the guide, the
// long help of any command, and which tool servers the agent programs of this account know.

#include <fmt/format.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>

#include "client/cli/cli.h"
#include "client/cli/help.h"
#include "client/docs/docs.h"
#include "client/mcp/families/assistant/assistant_tools.h"
#include "client/mcp/gen/agent_context_tools.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_text.h"
#include "core/files/account.h"
#include "core/files/file_uses.h"
#include "core/files/whole_read.h"
#include "core/result/result_try.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/text_case.h"
#include "core/toml/toml_text.h"
#include "platform/local_boundary/program_lookup.h"
#include "platform/user_folders.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace {

// Words of a text split at Unicode white space, empty pieces left out.
std::vector<std::string> white_space_words(std::string_view text) {
  // Pieces are cut on decoded code points, so a no-break or ideographic space separates words as a
  // plain blank does. Runs of white space and blanks at either end add nothing: "  report   post "
  // gives "report" and "post".
  std::vector<std::string> words;
  std::string word;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // The call moves pos past the character it reads, which is the only thing that advances the
    // loop; start keeps where that character began.
    const char32_t c = next_utf8_or_replacement(text, pos);
    if (unicode::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string holds an unspecified value, so it has to be cleared before the next
      // word is gathered in it.
      word.clear();
    } else {
      // The original bytes are copied, not the decoded character, so malformed UTF-8 stays in the
      // word as it was typed instead of becoming a replacement character.
      word.append(text.substr(start, pos - start));
    }
  }
  // The last word has no white space after it to push it out.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// A subcommand by its name or any alias, hidden ones included; the automatic "help" is not one
// of the commands the tree declares.
const cli::Command* declared_subcommand(const cli::Command& command, std::string_view word) {
  const cli::Command* sub = command.find_subcommand(word);
  return sub != nullptr && !sub->is_help_command ? sub : nullptr;
}

// The names offered in an error message, in the order the tree declares them. Hidden commands are
// left out here although declared_subcommand accepts them when they are typed; a command with no
// visible children gives an empty string.
std::string visible_subcommand_names(const cli::Command& command) {
  std::string out;
  for (const cli::Command* sub : command.subcommands) {
    if (sub->hidden || sub->is_help_command) continue;
    if (!out.empty()) out += ", ";
    out += sub->name;
  }
  return out;
}

// The error_code overload keeps a missing or unreadable folder from throwing: the answer is then
// simply false, and the search goes on with the next entry.
bool holds_regular_file(const std::filesystem::path& path) {
  std::error_code unread;
  return std::filesystem::is_regular_file(path, unread);
}

// No value means there is no search path at all, which counts as not found. Both file names are
// tried in every folder on every platform, and the first hit ends the search.
bool korvel_on_path(const std::optional<std::string>& path) {
  if (!path) return false;
  // An empty entry names the folder the program runs in, as it does to a shell.
  for (const std::filesystem::path& folder : platform::local_boundary::search_path_entries(*path)) {
    if (holds_regular_file(folder / "korvel") || holds_regular_file(folder / "korvel.exe"))
      return true;
  }
  return false;
}

// The reader's answer has two layers, a result around an optional text. A failed read and an
// absent text both become no value here, so the status listing shows "none" for that program
// instead of failing as a whole.
std::optional<std::string> read_settings(const std::string& path) {
  auto text = files::read_whole_file(path, files::uses::kOtherProgramSettings);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

// Servers are listed in two places of the same JSON file: at the top level for the user, and
// inside each entry of "projects". The suffix tells them apart, so a server "files" set up for the
// user and for project /work gives "files (user)" and "files (project /work)". Text that does not
// parse, or whose top is not an object, gives an empty list.
std::vector<std::string> claude_servers(const std::string& home) {
  std::vector<std::string> out;
  const auto text = read_settings(home + "/.claude.json");
  if (!text) return out;
  auto parsed = json::parse_value(*text);
  if (!parsed || parsed->kind() != json::Kind::Object) return out;
  const json::Object& top = parsed->as_object();
  const json::Value* user = top.find("mcpServers");
  if (user != nullptr && user->kind() == json::Kind::Object) {
    for (const json::Member& server : user->as_object().members()) {
      out.push_back(server.key + " (user)");
    }
  }
  const json::Value* projects = top.find("projects");
  if (projects != nullptr && projects->kind() == json::Kind::Object) {
    for (const json::Member& project : projects->as_object().members()) {
      // An entry of another shape is passed over on its own, so one odd project does not hide the
      // servers of the others.
      if (project.value.kind() != json::Kind::Object) continue;
      const json::Value* servers = project.value.as_object().find("mcpServers");
      if (servers == nullptr || servers->kind() != json::Kind::Object) continue;
      for (const json::Member& server : servers->as_object().members()) {
        out.push_back(fmt::format("{} (project {})", server.key, project.key));
      }
    }
  }
  return out;
}

// Only the keys of the "mcp_servers" table are read; what each one holds is not looked at. The
// names carry no suffix, unlike those of claude_servers.
std::vector<std::string> codex_servers(const std::string& home) {
  std::vector<std::string> out;
  const auto text = read_settings(home + "/.codex/config.toml");
  if (!text) return out;
  try {
    const toml::table config = parse_toml_text(*text);
    // The pointer is null both when the key is absent and when it holds something other than a
    // table, so one test covers both.
    const toml::table* servers = config["mcp_servers"].as_table();
    if (servers == nullptr) return out;
    // The key's text belongs to config, which ends with the try block; emplace_back makes a string
    // of its own from it.
    for (const auto& [key, value] : *servers) out.emplace_back(key.str());
  } catch (const toml::parse_error&) {
    // A file that is not valid TOML counts as one without servers, as broken JSON does in
    // claude_servers.
    return {};
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string list_text(const std::vector<std::string>& entries) {
  if (entries.empty()) return "none";
  std::string out;
  for (const std::string& entry : entries) {
    if (!out.empty()) out += ", ";
    out += entry;
  }
  return out;
}

}  // namespace

// Walks the command tree one word at a time from the root, so each word is looked up only among
// the children of the command before it. An empty command takes no step and gives the root's help.
Result<std::string> cli_help_text(std::string_view command) {
  const cli::Command* current = &cli::cli_root_command();
  std::string path = "korvel";
  for (const std::string& word : white_space_words(command)) {
    // The program's own name may lead the path or be left out: "korvel report post" and "report
    // post" reach the same command.
    if (word == "korvel") continue;
    const cli::Command* sub = declared_subcommand(*current, word);
    if (sub == nullptr) {
      // The path holds only the steps that succeeded, so the message names the command where the
      // walk stopped and the choices open there.
      return Error{fmt::format("`{}` has no subcommand '{}'. Available: {}", path, word,
                               visible_subcommand_names(*current))};
    }
    current = sub;
    path += ' ';
    // The declared name is added, not the word typed, so help reached through an alias is headed
    // by the command's real name.
    path += sub->name;
  }
  return cli::render_help(*current, path, true, cli::product_environment());
}

std::string mcp_status_text(const std::optional<std::string>& home,
                            const std::optional<std::string>& path) {
  std::string out = fmt::format("korvel CLI on PATH: {}\n", korvel_on_path(path) ? "yes" : "no");
  // The PATH line is still worth giving without a home folder, but no server list can be read, so
  // neither the lists nor the "installed" line follow.
  if (!home) return out + "Home directory unknown; cannot read agent configuration.\n";
  const auto claude = claude_servers(*home);
  const auto codex = codex_servers(*home);
  out += fmt::format("Claude Code MCP servers: {}\n", list_text(claude));
  out += fmt::format("Codex MCP servers: {}\n", list_text(codex));
  // A prefix test is needed because Claude entries carry a suffix: "korvel-report (user)" must
  // match as well as the bare "korvel-report" from Codex. Longer names that begin the same way
  // count too.
  const auto reporting = [](const std::string& entry) {
    return entry.starts_with("korvel-report");
  };
  const bool installed = std::any_of(claude.begin(), claude.end(), reporting) ||
                         std::any_of(codex.begin(), codex.end(), reporting);
  out += fmt::format("korvel-report installed: {}\n",
                     installed ? "yes" : "no - see `korvel guide mcp` for the install commands");
  out +=
      "This reflects the account running this tool on this node (the agent's user for Claude and "
      "Codex, the daemon's account for OpenRouter); other accounts and nodes have their own "
      "configuration.\n";
  return out;
}

namespace assistant {

using namespace agent_context_tools;

asio::awaitable<Result<std::string>> docs_search(const DocsSearchArgs& args,
                                                 const tool_framework::Endpoint&) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto query, tool_framework::judged(args.query));
  co_return docs::search_docs(query, args.limit);
}

asio::awaitable<Result<std::string>> docs_read(const DocsReadArgs& args,
                                               const tool_framework::Endpoint&) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto page, tool_framework::judged(args.page));
  const auto section = tool_framework::given(args.section);
  std::optional<std::string_view> heading;
  // The view points into section, which therefore has to stay alive until the page has been read.
  // Without a section, heading stays empty.
  if (section) heading = *section;
  KORVEL_CO_ASSIGN_OR_RETURN(auto text, docs::read_doc_page(page, heading));
  co_return tool_framework::clip_tool_text(text, tool_framework::kToolTextLimit);
}

asio::awaitable<Result<std::string>> guide(const GuideArgs& args, const tool_framework::Endpoint&) {
  // The overview is not in this table: it is what a call without a topic gets.
  static constexpr std::pair<std::string_view, docs::GuideChoice> kTopics[] = {
      {"setup", docs::GuideChoice::setup},     {"sessions", docs::GuideChoice::sessions},
      {"teams", docs::GuideChoice::teams},     {"tasks", docs::GuideChoice::tasks},
      {"reports", docs::GuideChoice::reports}, {"projects", docs::GuideChoice::projects},
      {"mcp", docs::GuideChoice::mcp},         {"all", docs::GuideChoice::all}};
  const auto topic = tool_framework::given(args.topic);
  if (!topic) co_return docs::guide_text(docs::GuideChoice::overview);
  // Letter case is ignored for the lookup only, so "Teams" finds "teams", while the error below
  // quotes the topic as it was given.
  const std::string wanted = ascii_lower(*topic);
  for (const auto& [name, choice] : kTopics) {
    if (wanted == name) co_return docs::guide_text(choice);
  }
  co_return Error{fmt::format("unknown guide topic '{}'", *topic)};
}

// A command left out, or not a text, is the root command.
asio::awaitable<Result<std::string>> cli_help(const CliHelpArgs& args,
                                              const tool_framework::Endpoint&) {
  co_return cli_help_text(args.command ? std::string_view(*args.command) : std::string_view());
}

asio::awaitable<Result<std::string>> mcp_status(const McpStatusArgs&,
                                                const tool_framework::Endpoint&) {
  // The home folder and search path are looked up here and passed in, so mcp_status_text itself
  // depends on its two arguments and the files under that home.
  co_return mcp_status_text(platform::home_folder(), platform::local_boundary::search_path());
}

}  // namespace assistant

}  // namespace korvel::mcp
