// Commands that serve assistants and agents: the guide, the embedded documentation, the tool
// servers, the internal hooks and the groups that expose agent tools and settings to a shell.

#include <array>
#include <string>

#include "client/cli/product_links.h"
#include "client/cli/tree.h"

namespace korvel::cli::tree {

// The topic has no default, so leaving it out stays visible to read_guide as an empty optional.
// Its kind is built from GuideTopic, the same type the reader asks for; the two must change
// together.
Command guide_command() {
  constexpr std::string_view about =
      "Print the Korvel guide for AI assistants (setup, sessions, teams, tasks, reports, MCP)";
  return Command{
      .name = "guide",
      .about = std::string(about),
      .long_about = long_description(
          about,
          "The manual for an agent driving Korvel from a shell. Without a topic it prints the "
          "index; pick one topic to keep the context small, or `all` to pipe everything into an "
          "assistant at once."),
      .args = {Arg{.id = "topic",
                   .kind = choice_kind<GuideTopic>(),
                   .positional = true,
                   .help = "Section to print. Omit for the index"}}};
}

// Each subcommand name here needs an entry with the same spelling in kDocsReaders, and each
// argument id must match the string its reader asks for. The compiler checks neither, since both
// are plain text.
Command docs_command() {
  constexpr std::string_view about =
      "Search and read the Korvel user documentation (embedded, offline)";
  // The address is a string_view, which is copied into a std::string first so that the text around
  // it can be joined with `+`. The help text therefore follows the product setting.
  return group(Command{
      .name = "docs",
      .about = std::string(about),
      .long_about =
          long_description(about, "The same pages as " + std::string(product::kDocsAddress) +
                                      ", matching this exact build."),
      .subcommands = {
          Command{.name = "list", .about = "List every page with its one-line description"},
          Command{.name = "search",
                  .about = "Search the docs and print the best matching sections",
                  .args =
                      {
                          Arg{.id = "query",
                              .action = ArgAction::Append,
                              .positional = true,
                              .multiple = true,
                              .required = true,
                              .help = "Words to look for"},
                          Arg{.id = "limit",
                              .kind = kinds::count(),
                              .defaults = {"8"},
                              .help = "Maximum results"},
                      }},
          Command{.name = "read",
                  .about = "Print a page, or one section of it",
                  .args =
                      {
                          Arg{.id = "page",
                              .positional = true,
                              .required = true,
                              .help = "Page slug, as `korvel docs list` shows it"},
                          Arg{.id = "section", .help = "Heading text of a single section to print"},
                      }},
      }});
}

// Stays a group although it has a single subcommand, so the command is typed as `korvel agent mcp`
// and its reader goes through a table as the docs group does.
Command agent_command() {
  return group(
      Command{.name = "agent",
              .about = "Chat-side tooling. Currently only the agent-facing context MCP server",
              .subcommands = {Command{
                  .name = "mcp",
                  .about = "Serve agent controls and attached cross-node context over MCP (stdio). "
                           "Spawned by the daemon for native agents; not for interactive use"}}});
}

// These names are declared without arguments of their own: the words after them are taken as
// typed, so a misspelled option is not caught by this declaration. read_internal hands them on
// through read_unread_group.
Command internal_command() {
  return group(add_unread_subcommands(
      Command{.name = "internal",
              .about = "Internal hooks. Used by the team-autopilot skill's Claude `Stop` hook; "
                       "not intended for direct invocation"},
      {"name-session", "stop", "notify-state", "plugin-exec"}));
}

// Declares neither arguments nor subcommands, which is why read_mcp can return its value without
// looking at the matches.
Command mcp_command() {
  return Command{
      .name = "mcp",
      .about =
          "MCP server giving any agent the user's notes and approved lessons, and a way to "
          "propose new ones. Korvel registers it with every installed tool"};
}

Command agent_cli_command() {
  return group(add_unread_subcommands(
      Command{.name = "agent-cli",
              .about = "Agent CLIs on a node (Claude Code, Codex, OpenCode): show versions, "
                       "update the ones that fell behind, and turn automatic updates on or off "
                       "(the `korvel mcp` agent CLI tools as commands)"},
      {"status", "update", "auto-update"}));
}

Command tool_command() {
  return group(add_unread_subcommands(
      Command{.name = "tool",
              .about = "List or run any tool of the `korvel mcp` server by name, with JSON "
                       "arguments: everything an agent can do, from a shell"},
      {"ls", "call"}));
}

Command lessons_command() {
  return group(add_unread_subcommands(
      Command{.name = "lessons",
              .about = "Lessons agents learned from corrections and failed fixes"},
      {"list", "pending", "approve", "drop", "propose"}));
}

// Unlike the groups above that take their words unread, this one has declared subcommands, added
// by add_agents_subcommands; read_agents must use the matching agents_command_from_matches.
Command agents_command() {
  return group(add_agents_subcommands(
      Command{.name = "agents",
              .about = "Inspect and roll out agent instructions, skills, subagents and commands "
                       "for Claude Code, Codex, Gemini CLI, opencode, Copilot and others"}));
}

// An omitted topic gives an empty optional, which stands for the index promised in the help text.
ReadResult<CliCommand> read_guide(Matches& m) {
  FieldReader r(m);
  commands::Guide value{r.optional<GuideTopic>("topic")};
  return r.finish(CliCommand(value));
}

namespace {

ReadResult<DocsCommand> read_docs_list(Matches&) {
  return DocsCommand(docs::List{});
}

// For `korvel docs search node pairing`, the query becomes the list "node", "pairing" and the
// limit is 8. The limit can be read as required because its declaration has a default, so removing
// that default would make a search without a limit fail here.
ReadResult<DocsCommand> read_docs_search(Matches& m) {
  FieldReader r(m);
  docs::Search value{r.list<std::string>("query"), r.required<std::uint64_t>("limit")};
  // Called after the fields are read, because the reads yield plain values and it is this call
  // that produces the result, either the command or a read error.
  return r.finish(DocsCommand(std::move(value)));
}

// The page is required and the section optional, as declared in docs_command; an empty section
// means the whole page is wanted.
ReadResult<DocsCommand> read_docs_read(Matches& m) {
  FieldReader r(m);
  docs::Read value{r.required<std::string>("page"), r.optional<std::string>("section")};
  return r.finish(DocsCommand(std::move(value)));
}

// Maps subcommand names to readers that share one result type. The explicit size must grow with
// the table: too many entries fail to compile, while too few would leave empty ones at the end.
constexpr std::array<SubcommandReader<DocsCommand>, 3> kDocsReaders{{
    {"list", read_docs_list},
    {"search", read_docs_search},
    {"read", read_docs_read},
}};

ReadResult<AgentCommand> read_agent_mcp(Matches&) {
  return AgentCommand(agent::Mcp{});
}

constexpr std::array<SubcommandReader<AgentCommand>, 1> kAgentReaders{{{"mcp", read_agent_mcp}}};

}  // namespace

// Two steps: the table picks the reader for the subcommand, giving a DocsCommand, and `wrap`
// places that in the top-level variant or passes the read error on unchanged.
ReadResult<CliCommand> read_docs(Matches& m) {
  return wrap<commands::Docs>(read_subcommand<DocsCommand>(m, std::span(kDocsReaders)));
}

ReadResult<CliCommand> read_agent(Matches& m) {
  return wrap<commands::Agent>(read_subcommand<AgentCommand>(m, std::span(kAgentReaders)));
}

// Pairs with add_unread_subcommands in internal_command. If a subcommand there gains declared
// arguments, this reader has to be replaced by a table of readers like kDocsReaders. The same
// holds for the agent-cli, tool and lessons groups below.
ReadResult<CliCommand> read_internal(Matches& m) {
  return wrap<commands::Internal>(read_unread_group(m));
}

ReadResult<CliCommand> read_mcp(Matches&) {
  return CliCommand(commands::Mcp{});
}

ReadResult<CliCommand> read_agent_cli(Matches& m) {
  return wrap<commands::AgentCli>(read_unread_group(m));
}

ReadResult<CliCommand> read_tool(Matches& m) {
  return wrap<commands::Tool>(read_unread_group(m));
}

ReadResult<CliCommand> read_lessons(Matches& m) {
  return wrap<commands::Lessons>(read_unread_group(m));
}

ReadResult<CliCommand> read_agents(Matches& m) {
  return wrap<commands::Agents>(agents_command_from_matches(m));
}

}  // namespace korvel::cli::tree
