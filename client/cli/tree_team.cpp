// The `team` subcommands: the team lifecycle, the autopilot that hands work to workers, messages
// between members, and the results they record.

#include <array>
#include <string>

#include "client/cli/team.h"

namespace korvel::cli {
namespace {

// Shared by spawn-worker, handoff and assign, so the three describe a tier in the same words. The
// views point at string literals, which live for the whole program, and the helpers copy them into
// each Arg.
constexpr std::string_view kTierHelp =
    "Capability class (`fast`, `balanced`, `deep`). Resolved to a model of the worker's provider "
    "when `--model` is not given";
constexpr std::string_view kRoleHelp =
    "Free-form role label recorded for the worker (`reviewer`, `tester`)";
constexpr std::string_view kArgHelp =
    "Extra arguments appended after the daemon-configured defaults";
constexpr std::string_view kRosterJsonHelp =
    "Print the raw roster JSON instead of the human-readable table";

// Declares the positional team id that fourteen of the subcommands take as their first argument.
// Passing false leaves the help text empty but changes nothing about parsing: the value is still
// required and still a UUID.
Arg team_id(bool with_help = true) {
  return Arg{.id = "team_id",
             .kind = kinds::uuid(),
             .positional = true,
             .required = true,
             .help = with_help ? "Team ID (UUID)" : ""};
}

// Builds an optional free-text option. Nothing marks it required and it has no default, so its
// readers use `optional` and must expect an empty result.
Arg text_option(std::string id, std::string_view help = "") {
  return Arg{.id = std::move(id), .help = std::string(help)};
}

// The id is what readers look up, while `long_name` changes the spelling on the command line. In
// create the id is "node_id" and the long name "node": the user types `--node`, and read_create
// asks for "node_id".
Arg uuid_option(std::string id, std::string_view help = "", std::string long_name = "",
                std::string value_name = "") {
  return Arg{.id = std::move(id),
             .long_name = std::move(long_name),
             .value_name = std::move(value_name),
             .kind = kinds::uuid(),
             .help = std::string(help)};
}

// The kind sets no upper limit of its own. Where a help text mentions a maximum, such as 3600
// seconds, that bound is not part of this declaration.
Arg u64_option(std::string id, std::string_view help = "") {
  return Arg{.id = std::move(id), .kind = kinds::u64(), .help = std::string(help)};
}

// A switch that takes no value. Readers fetch it with `flag`, which yields a plain bool, so
// leaving it out can't be told apart from an explicit no.
Arg flag(std::string id, std::string_view help = "") {
  return Arg{.id = std::move(id), .action = ArgAction::SetTrue, .help = std::string(help)};
}

// The default makes a value available even when the user types nothing, which is why readers fetch
// "agent" with `required`. Dropping the default here would mean changing the four readers that
// rely on it.
Arg agent_option(std::string_view help = "") {
  return Arg{.id = "agent",
             .kind = choice_kind<TeamAgentKind>(),
             .defaults = {"claude"},
             .help = std::string(help)};
}

// Names the program to spawn for an agent of kind "custom", which cannot run without it.
Arg custom_cmd(std::string_view help = "") {
  // The condition refers to the argument with id "agent", so a command using this helper must also
  // include agent_option. With the default `claude` the condition does not hold, and the option
  // may be left out.
  return Arg{
      .id = "custom_cmd", .help = std::string(help), .required_if_eq = {{"agent", "custom"}}};
}

// The id is plural and the flag singular: `--arg a --arg b` is read back under "args" as a list of
// two. Create and spawn-worker offer it; handoff and assign do not.
Arg extra_args() {
  return Arg{.id = "args",
             .long_name = "arg",
             .value_name = "ARG",
             .action = ArgAction::Append,
             .help = std::string(kArgHelp)};
}

// The default decides how the reader must fetch the value. Create and spawn-worker pass "." and
// read it as required; handoff and assign pass nullopt and read it as optional, so that an omitted
// directory stays visible as empty.
Arg working_dir(std::optional<std::string_view> default_value, std::string_view help = "") {
  Arg arg{.id = "working_dir", .help = std::string(help)};
  // An absent default leaves the list of defaults empty. That differs from a default of "", which
  // would count as a value.
  if (default_value) arg.defaults = {std::string(*default_value)};
  return arg;
}

Command ls() {
  return Command{
      .name = "ls",
      .about = "List all active teams",
      .args = {flag("json", "Print the raw team JSON instead of the human-readable table")}};
}

// The JSON switch has its own help text here, since the raw form carries the final result and the
// per-worker results.
Command get() {
  return Command{.name = "get",
                 .about = "Get details of a specific team",
                 .args = {team_id(), flag("json",
                                          "Print the raw team JSON (including `final_result` and "
                                          "per-worker `worker_results`) instead of the "
                                          "human-readable summary")}};
}

// Only the name has to be typed: the working directory and the agent have defaults, and the rest
// may be absent. `headless` sets no rule against the leader options, so agent and model are still
// parsed alongside it.
Command create() {
  // `permission_mode` accepts one of three fixed words, yet has no `.defaults`. Although the help
  // calls bypass the default, an omitted mode reaches the consumer as an empty optional rather
  // than as "bypass".
  return Command{
      .name = "create",
      .about = "Create a new team with a leader session running the chosen AI provider",
      .args = {
          Arg{.id = "name",
              .short_name = 'n',
              .required = true,
              .help = "Human-readable team name"},
          working_dir(".",
                      "Working directory for the leader session. `.` resolves to the daemon's "
                      "default"),
          agent_option("AI provider for the leader. The daemon's `[agents]` table supplies the "
                       "actual binary path"),
          text_option("model", "Optional model identifier (only honoured by `claude` and `llama`)"),
          custom_cmd("For `--agent custom`: the binary to spawn (absolute path or PATH lookup)"),
          extra_args(),
          uuid_option("project_id", "Optional project ID to associate this team with"),
          flag("headless",
               "Create the team without a leader session. The caller acts as the leader and "
               "drives workers directly. `working_dir` becomes the worker-worktree root"),
          Arg{.id = "permission_mode",
              .kind = kinds::text_list({"bypass", "accept_edits", "plan"}),
              .help = "Permission posture for the team's headless agents: bypass (default, full "
                      "autonomy), accept_edits, or plan"},
          uuid_option("node_id",
                      "Cluster node that should run the team. Defaults to the connected node; set "
                      "it when `working_dir` lives on another machine",
                      "node"),
      }};
}

// Has the same options as handoff for describing a worker, plus extra agent arguments, but takes
// no prompt and no timeout. Its working directory defaults to ".", where handoff leaves the choice
// open.
Command spawn_worker() {
  return Command{
      .name = "spawn-worker",
      .about =
          "Spawn a worker session under an existing team. Workers can run a different "
          "provider from the leader",
      .args = {
          team_id(),
          working_dir(".", "Working directory for the worker session"),
          text_option("name", "Optional worker name shown in listings"),
          agent_option("AI provider for the worker"),
          text_option("model", "Optional model identifier passed to the agent CLI's `--model`"),
          text_option("role", kRoleHelp),
          text_option("tier", kTierHelp),
          custom_cmd("For `--agent custom`: the binary to spawn"),
          extra_args(),
      }};
}

// Named delete_command because `delete` is a C++ keyword and can't name a function. The
// user-facing name is still "delete", which is also the key in kTeamReaders.
Command delete_command() {
  return Command{
      .name = "delete", .about = "Delete a team and kill all its sessions", .args = {team_id()}};
}

// The blocking twin of assign. The timeout exists only here because assign does not wait; when it
// is omitted the reader passes on an empty value, so the 60 seconds in the help are not filled in
// at this level.
Command handoff() {
  return Command{
      .name = "handoff",
      .about = "Autopilot - spawn a worker and block until it reports",
      .args = {
          team_id(),
          text_option("name", "Worker name (shown in listings; defaults to `worker`)"),
          Arg{.id = "prompt",
              .required = true,
              .help = "Initial task brief delivered to the worker as its first `__STATUS__:` "
                      "message"},
          working_dir(std::nullopt,
                      "Working dir for the worker. Defaults to a fresh worktree under the "
                      "leader's cwd"),
          agent_option("AI provider for the worker"),
          text_option("model", "Optional model identifier passed to the agent CLI's `--model`"),
          text_option("role", kRoleHelp),
          text_option("tier", kTierHelp),
          custom_cmd("For `--agent custom`: the binary to spawn"),
          u64_option("timeout", "Block timeout in seconds (max 3600). Default 60"),
      }};
}

// Mirrors the handoff options without the timeout and mostly without help text. An option added to
// one of the two usually belongs in the other, along with its struct field and reader.
Command assign() {
  return Command{.name = "assign",
                 .about = "Autopilot - spawn a worker and return immediately",
                 .args = {
                     team_id(false),
                     text_option("name"),
                     Arg{.id = "prompt", .required = true},
                     working_dir(std::nullopt),
                     agent_option(),
                     text_option("model"),
                     text_option("role", kRoleHelp),
                     text_option("tier", kTierHelp),
                     custom_cmd(),
                 }};
}

// A message has three valid forms at this level: `--to` alone, `--broadcast` alone, or neither.
// The last leaves `to` empty and `broadcast` false, which the help describes as a fan-out to the
// other members.
Command send() {
  // Built ahead of the list because uuid_option has no parameter for conflicts, so the field is
  // set on a named variable and then moved in.
  Arg to = uuid_option("to",
                       "Direct recipient session ID; omit (or pass with `--broadcast`) to fan out "
                       "to every other team member");
  // The entry is an argument id, not a flag spelling, so it has to follow any change to the id of
  // the broadcast flag below.
  to.conflicts_with = {"broadcast"};
  return Command{.name = "send",
                 .about = "Send a message: DM a worker (`--to`) or broadcast to the team",
                 .args = {
                     team_id(false),
                     std::move(to),
                     flag("broadcast", "Broadcast to every team member except the sender"),
                     Arg{.id = "message",
                         .required = true,
                         .help = "Message payload (free-form JSON or plain text)"},
                     uuid_option("from", "Sender session ID. Defaults to `$KORVEL_SESSION_ID`"),
                 }};
}

// `since` is optional so that a first call without a cursor differs from resuming at 0. The caller
// carries the cursor from one call to the next.
Command inbox() {
  return Command{
      .name = "inbox",
      .about = "Replay relayed messages for a session",
      .args = {
          team_id(false),
          uuid_option("session", "Session to fetch inbox for. Defaults to `$KORVEL_SESSION_ID`"),
          u64_option("since", "Resume cursor - pass the previous call's `next_seq`"),
          flag("watch", "Long-poll for new entries every second"),
      }};
}

Command workers() {
  return Command{.name = "workers",
                 .about = "List the team's roster and per-worker status",
                 .args = {team_id(false), flag("json", kRosterJsonHelp)}};
}

// Takes the same arguments as workers and shares its JSON help, but is a separate command with its
// own struct, so the two can be handled differently.
Command roster() {
  return Command{.name = "roster",
                 .about =
                     "Show the live roster: every member's state, branch, worktree and "
                     "result provenance, plus any queued assignments",
                 .args = {team_id(false), flag("json", kRosterJsonHelp)}};
}

// Previewing is the default: without `--apply` the flag reads false. The repeated option is typed
// `--worker` but stored under "workers", the id that read_merge uses.
Command merge() {
  return Command{
      .name = "merge",
      .about =
          "Preview (or perform) merges of workers' branches into the repository's current "
          "branch",
      .args = {
          team_id(false),
          Arg{.id = "workers",
              .long_name = "worker",
              .value_name = "SESSION_ID",
              .kind = kinds::uuid(),
              .action = ArgAction::Append,
              .help = "Workers to merge; repeat the flag. Defaults to every worker that has "
                      "reported a result"},
          text_option("target_branch",
                      "Branch to merge into. Defaults to whatever the repo has checked out"),
          flag("apply", "Actually merge instead of previewing"),
      }};
}

// Success and failure exclude each other, but neither is required. A report may therefore arrive
// with both flags false, and the consumer has to deal with that third case.
Command report() {
  Arg success = flag("success", "Mark success");
  // The conflict is declared on both flags, each naming the other's id. Renaming one flag means
  // editing the other's list as well.
  success.conflicts_with = {"failure"};
  Arg failure = flag("failure", "Mark failure");
  failure.conflicts_with = {"success"};
  return Command{
      .name = "report",
      .about = "Report this worker's result back to the team",
      .args = {
          team_id(false),
          std::move(success),
          std::move(failure),
          text_option("result", "Free-form result string (4 KB or less recommended)"),
          uuid_option("session", "Reporting session id. Defaults to `$KORVEL_SESSION_ID`"),
      }};
}

// `result` is optional here, so a summary that carries just a team id gets through parsing.
Command summary() {
  return Command{.name = "summary",
                 .about =
                     "Publish a progress summary for a team. Teams are persistent - this "
                     "records where the work stands, it does not end the team",
                 .args = {team_id(false), text_option("result")}};
}

// An omitted `carryover` is kept as an empty optional rather than an empty string, so the consumer
// can tell that no note was given.
Command refresh_context() {
  return Command{
      .name = "refresh-context",
      .about =
          "Restart the team leader's conversation with an empty context, seeded by a "
          "carryover note. Session, workers, branches and standing orders are untouched - "
          "only the leader's own history is discarded",
      .args = {team_id(false),
               text_option("carryover",
                           "Handoff note delivered as the fresh conversation's first prompt. "
                           "Without one the leader wakes up knowing only its standing orders")}};
}

// Takes no team id, since it asks about a node and not a team. The provider is free text instead
// of a TeamAgentKind choice, so this declaration doesn't reject an unknown name.
Command models() {
  return Command{
      .name = "models",
      .about = "List the models this node can offer for an agent provider",
      .args = {
          text_option("provider",
                      "Agent provider to list (`claude`, `codex`, `opencode`, `openrouter`, "
                      "`copilot`, `llama`). Omit for all"),
          flag("refresh", "Re-probe the providers instead of serving the cached list"),
          uuid_option("node", "Ask this cluster node (UUID) instead of the connected one"),
          flag("json", "Print raw JSON instead of a table"),
      }};
}

// Worker ids can be given in one comma-separated value, in repeated flags, or in both: `--for A,B
// --for C` names three workers. The flag is `--for`, but the stored id is "for_workers".
Command wait() {
  return Command{
      .name = "wait",
      .about = "Block on pending workers in a team",
      .args = {
          team_id(false),
          Arg{.id = "for_workers",
              .long_name = "for",
              .kind = kinds::uuid(),
              .action = ArgAction::Append,
              .delimiter = ',',
              .help = "Comma-separated list of worker session ids to wait on. Defaults to all "
                      "pending workers"},
          u64_option("timeout", "Timeout in seconds (max 3600). Default 60"),
          uuid_option("wait_id", "Resume token from a prior `TeamWaitResult { timed_out: true }`"),
      }};
}

// Has no arguments, because the team identity is taken from the environment and not from the
// command line.
Command status() {
  return Command{.name = "status",
                 .about = "Print this session's team identity (env-derived) and the team summary"};
}

Command mcp() {
  return Command{.name = "mcp",
                 .about =
                     "Serve team coordination tools over MCP (stdio). Spawned by the daemon "
                     "via `--mcp-config` for headless team agents; not intended for direct "
                     "interactive use"};
}

// ---- reading

using team::Uuid;

// Pattern for the readers below: create a FieldReader, fill the struct in field order, and let
// `finish` turn it into the result. The struct type inside TeamCommand is what records which
// subcommand was chosen.
ReadResult<TeamCommand> read_ls(Matches& m) {
  FieldReader r(m);
  team::Ls value{r.flag("json")};
  return r.finish(TeamCommand(value));
}

// The struct holds an id and a bool, with no strings or lists, so it is passed on by copy. Readers
// whose structs own text move them instead.
ReadResult<TeamCommand> read_get(Matches& m) {
  FieldReader r(m);
  team::Get value{r.required<Uuid>("team_id"), r.flag("json")};
  return r.finish(TeamCommand(value));
}

ReadResult<TeamCommand> read_create(Matches& m) {
  FieldReader r(m);
  // The order follows team::Create, not the order in which create() lists its options: `args`
  // comes right after `custom_cmd`, as in the declaration, but a new field must go where the
  // struct has it. Name and working directory are both strings, so swapping them would compile.
  team::Create value{r.required<std::string>("name"),
                     r.required<std::string>("working_dir"),
                     r.required<TeamAgentKind>("agent"),
                     r.optional<std::string>("model"),
                     r.optional<std::string>("custom_cmd"),
                     r.list<std::string>("args"),
                     r.optional<Uuid>("project_id"),
                     r.flag("headless"),
                     r.optional<std::string>("permission_mode"),
                     r.optional<Uuid>("node_id")};
  return r.finish(TeamCommand(std::move(value)));
}

// Model, role, tier and custom command are four adjacent optional strings. Exchanging two of them
// compiles cleanly and silently gives the worker the wrong setting, so check them against
// team::SpawnWorker when editing.
ReadResult<TeamCommand> read_spawn_worker(Matches& m) {
  FieldReader r(m);
  team::SpawnWorker value{r.required<Uuid>("team_id"),      r.required<std::string>("working_dir"),
                          r.optional<std::string>("name"),  r.required<TeamAgentKind>("agent"),
                          r.optional<std::string>("model"), r.optional<std::string>("role"),
                          r.optional<std::string>("tier"),  r.optional<std::string>("custom_cmd"),
                          r.list<std::string>("args")};
  return r.finish(TeamCommand(std::move(value)));
}

ReadResult<TeamCommand> read_delete(Matches& m) {
  FieldReader r(m);
  team::Delete value{r.required<Uuid>("team_id")};
  return r.finish(TeamCommand(value));
}

// `working_dir` is read as optional because handoff declares no default. Reading it as required
// would turn the documented fallback to a fresh worktree into a missing value.
ReadResult<TeamCommand> read_handoff(Matches& m) {
  FieldReader r(m);
  team::Handoff value{r.required<Uuid>("team_id"),           r.optional<std::string>("name"),
                      r.required<std::string>("prompt"),     r.optional<std::string>("working_dir"),
                      r.required<TeamAgentKind>("agent"),    r.optional<std::string>("model"),
                      r.optional<std::string>("role"),       r.optional<std::string>("tier"),
                      r.optional<std::string>("custom_cmd"), r.optional<std::uint64_t>("timeout")};
  return r.finish(TeamCommand(std::move(value)));
}

// Follows read_handoff field for field and stops before the timeout. Assign is its own struct, so
// a field added to Handoff does not appear here by itself.
ReadResult<TeamCommand> read_assign(Matches& m) {
  FieldReader r(m);
  team::Assign value{r.required<Uuid>("team_id"),          r.optional<std::string>("name"),
                     r.required<std::string>("prompt"),    r.optional<std::string>("working_dir"),
                     r.required<TeamAgentKind>("agent"),   r.optional<std::string>("model"),
                     r.optional<std::string>("role"),      r.optional<std::string>("tier"),
                     r.optional<std::string>("custom_cmd")};
  return r.finish(TeamCommand(std::move(value)));
}

// An omitted sender stays empty. The fallback to `$KORVEL_SESSION_ID` named in the help is not
// applied by this reader, so whoever runs the command must supply it.
ReadResult<TeamCommand> read_send(Matches& m) {
  FieldReader r(m);
  team::Send value{r.required<Uuid>("team_id"), r.optional<Uuid>("to"), r.flag("broadcast"),
                   r.required<std::string>("message"), r.optional<Uuid>("from")};
  return r.finish(TeamCommand(std::move(value)));
}

// Both the session and the cursor may be empty after this step. Neither is replaced by a default
// here.
ReadResult<TeamCommand> read_inbox(Matches& m) {
  FieldReader r(m);
  team::Inbox value{r.required<Uuid>("team_id"), r.optional<Uuid>("session"),
                    r.optional<std::uint64_t>("since"), r.flag("watch")};
  return r.finish(TeamCommand(value));
}

ReadResult<TeamCommand> read_workers(Matches& m) {
  FieldReader r(m);
  team::Workers value{r.required<Uuid>("team_id"), r.flag("json")};
  return r.finish(TeamCommand(value));
}

ReadResult<TeamCommand> read_roster(Matches& m) {
  FieldReader r(m);
  team::Roster value{r.required<Uuid>("team_id"), r.flag("json")};
  return r.finish(TeamCommand(value));
}

// The workers come from `list`, not from `optional_list` as in read_wait, so "no workers named"
// has no separate state of its own in this struct.
ReadResult<TeamCommand> read_merge(Matches& m) {
  FieldReader r(m);
  team::Merge value{r.required<Uuid>("team_id"), r.list<Uuid>("workers"),
                    r.optional<std::string>("target_branch"), r.flag("apply")};
  return r.finish(TeamCommand(std::move(value)));
}

// Success and failure are adjacent bools kept as two fields and not folded into one. Their order
// matters: swapped, a successful worker would be recorded as failed.
ReadResult<TeamCommand> read_report(Matches& m) {
  FieldReader r(m);
  team::Report value{r.required<Uuid>("team_id"), r.flag("success"), r.flag("failure"),
                     r.optional<std::string>("result"), r.optional<Uuid>("session")};
  return r.finish(TeamCommand(std::move(value)));
}

ReadResult<TeamCommand> read_summary(Matches& m) {
  FieldReader r(m);
  team::Summary value{r.required<Uuid>("team_id"), r.optional<std::string>("result")};
  return r.finish(TeamCommand(std::move(value)));
}

ReadResult<TeamCommand> read_refresh_context(Matches& m) {
  FieldReader r(m);
  team::RefreshContext value{r.required<Uuid>("team_id"), r.optional<std::string>("carryover")};
  return r.finish(TeamCommand(std::move(value)));
}

// Here the id is "node", while create uses "node_id" for an option that is also typed `--node`.
// The lookup must use the id from the matching declaration.
ReadResult<TeamCommand> read_models(Matches& m) {
  FieldReader r(m);
  team::Models value{r.optional<std::string>("provider"), r.flag("refresh"),
                     r.optional<Uuid>("node"), r.flag("json")};
  return r.finish(TeamCommand(std::move(value)));
}

// `optional_list` keeps an omitted `--for` apart from a given list, which matters because leaving
// it out means waiting for all pending workers.
ReadResult<TeamCommand> read_wait(Matches& m) {
  FieldReader r(m);
  team::Wait value{r.required<Uuid>("team_id"), r.optional_list<Uuid>("for_workers"),
                   r.optional<std::uint64_t>("timeout"), r.optional<Uuid>("wait_id")};
  return r.finish(TeamCommand(std::move(value)));
}

// There are no arguments to read, so the matches parameter is unnamed and no FieldReader is
// needed. The command converts directly into a successful result.
ReadResult<TeamCommand> read_status(Matches&) {
  return TeamCommand(team::Status{});
}

ReadResult<TeamCommand> read_mcp(Matches&) {
  return TeamCommand(team::Mcp{});
}

// Must stay in step with add_team_subcommands: each key equals a declared `.name`, hyphens
// included, as in "spawn-worker" and "refresh-context". The size is written out, so a twentieth
// entry fails to compile until the 19 is raised.
constexpr std::array<SubcommandReader<TeamCommand>, 19> kTeamReaders{{
    {"ls", read_ls},
    {"get", read_get},
    {"create", read_create},
    {"spawn-worker", read_spawn_worker},
    {"delete", read_delete},
    {"handoff", read_handoff},
    {"assign", read_assign},
    {"send", read_send},
    {"inbox", read_inbox},
    {"workers", read_workers},
    {"roster", read_roster},
    {"merge", read_merge},
    {"report", read_report},
    {"summary", read_summary},
    {"refresh-context", read_refresh_context},
    {"models", read_models},
    {"wait", read_wait},
    {"status", read_status},
    {"mcp", read_mcp},
}};

}  // namespace

// Registers the declarations whose readers are in kTeamReaders. Adding a subcommand takes a
// declaration function, a place in this list, a reader and a table entry; nothing at compile time
// links the first two to the others.
Command add_team_subcommands(Command team) {
  // The braces form an initializer list, whose elements are const and can't be moved from. Each
  // pass therefore copies a Command into `sub`, and that copy can then be moved into the group.
  for (Command sub : {ls(), get(), create(), spawn_worker(), delete_command(), handoff(), assign(),
                      send(), inbox(), workers(), roster(), merge(), report(), summary(),
                      refresh_context(), models(), wait(), status(), mcp()}) {
    team.subcommands.push_back(std::move(sub));
  }
  return team;
}

// Expects the matches of the `team` group itself, one level above the chosen subcommand.
// read_subcommand picks the reader from the table.
ReadResult<TeamCommand> team_command_from_matches(Matches& matches) {
  return read_subcommand<TeamCommand>(matches, std::span(kTeamReaders));
}

}  // namespace korvel::cli
