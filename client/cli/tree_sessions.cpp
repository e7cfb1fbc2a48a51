// Commands that work on sessions and terminals: create, list, prompt, watch, tag, export and
// kill sessions, open a shell terminal, and list or adopt agent processes of this machine.

#include "client/cli/tree.h"

namespace korvel::cli::tree {
namespace {

// Describes the session and terminal commands and converts their parsed arguments into command
// values; it neither contacts the daemon nor looks at processes. Builders come first and readers
// after them, paired by command name through the root table. A builder and its reader share the
// argument ids, and the reader's choice between required and optional follows from whether the Arg
// is required or has a default. Commands that act on an existing session share one positional
// argument, built by session_arg.
constexpr std::string_view kSessionHelp = "Session ID (UUID)";

// Shared by `send`, `attach`, `kill`, `tag` and `export`, whose readers look up the id `session`
// as a UUID. It is positional, so its place in a command's argument list decides which word on the
// command line it takes.
Arg session_arg() {
  return Arg{.id = "session",
             .kind = kinds::uuid(),
             .positional = true,
             .required = true,
             .help = std::string(kSessionHelp)};
}

}  // namespace

// `dir` defaults to ".", so its reader can treat it as required. The dot is passed on as text and
// is not resolved to an absolute path here.
Command new_command() {
  return Command{.name = "new",
                 .about = "Create a new Claude session",
                 .args = {
                     Arg{.id = "dir",
                         .short_name = 'd',
                         .defaults = {"."},
                         .help = "Working directory for the session"},
                     Arg{.id = "name", .help = "Optional session name"},
                 }};
}

// No options, hence a reader that ignores its matches.
Command ls_command() {
  return Command{.name = "ls", .about = "List all sessions"};
}

// Two positionals in a fixed order: in `korvel send ID "run the tests"` the first word is the
// session and the second the prompt. A prompt with spaces must be quoted to stay one argument.
Command send_command() {
  return Command{
      .name = "send",
      .about = "Send a prompt to a session and stream the response",
      .args = {
          session_arg(),
          Arg{.id = "prompt", .positional = true, .required = true, .help = "The prompt to send"},
          Arg{.id = "detach",
              .action = ArgAction::SetTrue,
              .help = "Inject the prompt and return immediately without streaming the reply. Use "
                      "when orchestrating: brief a session, then collect its bounded result later "
                      "instead of ingesting its full transcript"},
      }};
}

// The session is the only input.
Command attach_command() {
  return Command{.name = "attach",
                 .about = "Attach to a session and stream its output",
                 .args = {session_arg()}};
}

Command kill_command() {
  return Command{.name = "kill", .about = "Kill a session", .args = {session_arg()}};
}

// `pid` is optional on purpose: its absence is what asks for discovery and a choice by the user.
// `dir` has no default here, unlike in `new`, so the fallback to the current directory is left to
// the command.
Command adopt_command() {
  constexpr std::string_view about = "Adopt an already-running Claude Code process into the daemon";
  return Command{
      .name = "adopt",
      .about = std::string(about),
      .long_about = long_description(
          about,
          "If --pid is not provided, running Claude processes are discovered automatically and "
          "the user is prompted to choose one."),
      .args = {
          Arg{.id = "pid",
              .short_name = 'p',
              .kind = kinds::u32(),
              .help = "OS process ID of the running Claude process to adopt. If omitted, Claude "
                      "processes are discovered and listed for selection"},
          Arg{.id = "name", .help = "Optional human-readable name for the adopted session"},
          Arg{.id = "dir",
              .short_name = 'd',
              .help = "Working directory to record (informational). Defaults to current directory"},
      }};
}

Command ps_command() {
  return Command{.name = "ps", .about = "List running Claude processes on this machine"};
}

// `shell` has no default because the fallback depends on the platform; the command receives an
// empty optional and chooses. `dir` does have one, so it arrives filled.
Command open_command() {
  constexpr std::string_view about = "Open a new interactive shell terminal on the daemon";
  return Command{
      .name = "open",
      .about = std::string(about),
      .long_about = long_description(
          about,
          "Sends OpenTerminal to the daemon, then attaches to receive output. Use Ctrl+C to "
          "detach."),
      .args = {
          Arg{.id = "dir",
              .short_name = 'd',
              .defaults = {"."},
              .help = "Working directory for the terminal"},
          Arg{.id = "shell",
              .short_name = 's',
              .help = "Shell or command to launch (e.g. bash, powershell, cmd, zsh). Defaults to "
                      "$SHELL on Unix or powershell.exe on Windows"},
          Arg{.id = "name", .help = "Optional name for this terminal"},
      }};
}

// `tags` takes any number of words after the session, so it has to stay last. It is not marked
// required, since an empty list is a valid request that clears the tags.
Command tag_command() {
  constexpr std::string_view about = "Set tags on a session (replaces all existing tags)";
  return Command{
      .name = "tag",
      .about = std::string(about),
      .long_about = long_description(about, "Pass no tags to clear all tags on the session."),
      .args = {
          session_arg(),
          Arg{.id = "tags",
              .value_name = "TAG",
              .action = ArgAction::Append,
              .positional = true,
              .multiple = true,
              .help = "Tags to set. Pass none to clear all tags"},
      }};
}

// The kind limits `format` to the two listed words, and the default is one of them. A further
// format must be added to this list before it can reach the command.
Command export_command() {
  return Command{
      .name = "export",
      .about = "Export a session's full output transcript with metadata",
      .args = {
          session_arg(),
          Arg{.id = "format",
              .kind = kinds::text_list({"text", "json"}),
              .defaults = {"text"},
              .help = "Output format: \"text\" (default) prints the transcript as-is; \"json\" "
                      "prints the raw ServerMessage::SessionExport JSON"},
      }};
}

// `name` stays empty when not given, so an unnamed session can be told apart from a named one.
ReadResult<CliCommand> read_new(Matches& m) {
  FieldReader r(m);
  commands::New value{r.required<std::string>("dir"), r.optional<std::string>("name")};
  return r.finish(CliCommand(std::move(value)));
}

ReadResult<CliCommand> read_ls(Matches&) {
  return CliCommand(commands::Ls{});
}

// The session is read as a UUID and not as text, which matches the kind set in session_arg.
ReadResult<CliCommand> read_send(Matches& m) {
  FieldReader r(m);
  commands::Send value{r.required<json::Uuid>("session"), r.required<std::string>("prompt"),
                       r.flag("detach")};
  return r.finish(CliCommand(std::move(value)));
}

// Identical in shape to read_kill; only the struct type separates watching a session from ending
// it, so take care when copying either one.
ReadResult<CliCommand> read_attach(Matches& m) {
  FieldReader r(m);
  commands::Attach value{r.required<json::Uuid>("session")};
  return r.finish(CliCommand(value));
}

ReadResult<CliCommand> read_kill(Matches& m) {
  FieldReader r(m);
  commands::Kill value{r.required<json::Uuid>("session")};
  return r.finish(CliCommand(value));
}

// `name` and `dir` are both optional strings placed by position, so swapping them would compile
// and record the wrong values.
ReadResult<CliCommand> read_adopt(Matches& m) {
  FieldReader r(m);
  commands::Adopt value{r.optional<std::uint32_t>("pid"), r.optional<std::string>("name"),
                        r.optional<std::string>("dir")};
  return r.finish(CliCommand(std::move(value)));
}

ReadResult<CliCommand> read_ps(Matches&) {
  return CliCommand(commands::Ps{});
}

// The order is dir, shell, name, as commands::Open expects. The last two have the same type, and
// the compiler would not notice an exchange.
ReadResult<CliCommand> read_open(Matches& m) {
  FieldReader r(m);
  commands::Open value{r.required<std::string>("dir"), r.optional<std::string>("shell"),
                       r.optional<std::string>("name")};
  return r.finish(CliCommand(std::move(value)));
}

// Uses `list` where the global `nodes` uses `optional_list`: no tags and an empty set of tags mean
// the same here. `korvel tag ID a b` gives two entries, and `korvel tag ID` gives none.
ReadResult<CliCommand> read_tag(Matches& m) {
  FieldReader r(m);
  commands::Tag value{r.required<json::Uuid>("session"), r.list<std::string>("tags")};
  return r.finish(CliCommand(std::move(value)));
}

// `format` arrives as plain text, "text" if the flag is absent, so code acting on it compares
// strings.
ReadResult<CliCommand> read_export(Matches& m) {
  FieldReader r(m);
  commands::Export value{r.required<json::Uuid>("session"), r.required<std::string>("format")};
  return r.finish(CliCommand(std::move(value)));
}

}  // namespace korvel::cli::tree
