"""The command compiler: what it makes of declarations, and the faults it stops the build for."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

from command_parser import DeclarationError, Reader
from emit_cli_commands import CheckError, CliEmitter

HERE = os.path.dirname(os.path.abspath(__file__))

ROOT = """root prog about="A program" version=1.0
  host option env=PROG_HOST help="Host"
  order run
"""


def cli(text, path="t.kc"):
    reader = Reader()
    reader.read(path, text)
    reader.resolve_texts()
    return CliEmitter(reader.tree)


class CliDeclarations(unittest.TestCase):
    def faults(self, text, root=ROOT):
        """The messages the compiler stops with, each FILE:LINE: message."""
        try:
            cli(root + text).outputs()
        except (CheckError, DeclarationError) as e:
            return str(e).splitlines()
        return []

    def test_faults_are_reported_at_their_line(self):
        cases = [
            ("command run reach=local\n  a option\n  a flag\n",
             "t.kc:6: duplicate argument 'a' (also at t.kc:5)"),
            ("command run reach=local\n  a option required default=x\n",
             "t.kc:5: argument 'a' is both required and defaulted"),
            ("command run reach=local\n  a option conflicts=b\n",
             "t.kc:5: 'a' names unknown argument 'b'"),
            ("command run reach=local\n  a option requires=zz\n",
             "t.kc:5: 'a' names unknown argument 'zz'"),
            ("command run reach=local\n  a option required_if=k:v\n",
             "t.kc:5: 'a' names unknown argument 'k'"),
            ("command run reach=local\n  k option words(x,y)\n  a option required_if=k:z\n",
             "t.kc:6: 'k' never takes the value 'z'"),
            ("command run reach=local\n  a option required_unless=zz\n",
             "t.kc:5: 'a' names unknown argument 'zz'"),
            ("command run reach=local\n  a option required required_unless=b\n  b flag\n",
             "t.kc:5: 'a' is required and required_unless at once"),
            ("command run reach=local\n  p option port default=70000\n",
             "t.kc:5: default '70000' is not a value of 'p'"),
            ("command run reach=local\n  a option long=x\n  b option long=x\n",
             "t.kc:6: duplicate option --x (also at t.kc:5)"),
            ("group run reach=local\n  command a\n  command b alias=a\n",
             "t.kc:6: duplicate subcommand name 'a' (also at t.kc:5)"),
            ("command run reach=local\n  a positional many\n  b positional\n",
             "t.kc:6: 'b' follows 'a', which takes every word"),
            ("command run reach=local\n  a option Nope\n", "t.kc:5: unknown kind 'Nope'"),
            ("command run reach=local\n  a option help=@Missing\n",
             "t.kc:5: unknown text @Missing"),
            ("command run reach=local\ncommand other\n",
             "t.kc:5: command 'other' is missing from the root's order"),
            ('command run reach=local\n  a option long_help="More"\n',
             "t.kc:5: long_help= needs the short help= beside it"),
            ('command run reach=local\n  a option help="A" long_help="More ${kName}"\n',
             "t.kc:5: long_help= takes a plain text"),
        ]
        for text, expected in cases:
            with self.subTest(expected=expected):
                self.assertIn(expected, self.faults(text))

    def test_every_fault_is_reported_in_one_run(self):
        faults = self.faults(
            "command run reach=local\n  a option required default=x conflicts=q\n")
        self.assertEqual(len(faults), 2, faults)

    def test_fields_follow_the_rows(self):
        files = cli(ROOT + """command run reach=local about="Run it"
  dir option short=d default="." help="Where"
  tags positional many
  only option repeat absent delimiter=,
  fast flag
  name option
""").outputs()
        header = files["t.h"]
        self.assertIn("struct Run {\n  std::string dir{};\n  std::vector<std::string> tags;\n"
                      "  std::optional<std::vector<std::string>> only;\n  bool fast = false;\n"
                      "  std::optional<std::string> name;\n};", header)
        self.assertIn('#include "client/cli/gen/t.h"', files["commands.h"])
        reader = files["tree_t.cpp"]
        self.assertIn('value.dir = r.required<std::string>("dir");', reader)
        self.assertIn('value.only = r.optional_list<std::string>("only");', reader)
        self.assertIn(".short_name = 'd'", reader)

    def test_an_argument_required_unless_another_stays_optional(self):
        files = cli(ROOT + """command run reach=local
  repo option required_unless=folder
  folder option
  paused option bool
""").outputs()
        self.assertIn("std::optional<std::string> repo;", files["t.h"])
        self.assertIn("std::optional<bool> paused;", files["t.h"])
        reader = files["tree_t.cpp"]
        self.assertIn(".required_unless_ids = kNames", reader)
        self.assertIn(".kind = &kinds::kBoolean", reader)

    def test_an_option_with_a_long_help_has_a_long_page(self):
        rows = cli(ROOT + """command run reach=local
  user option help="Who runs it" long_help="Who runs it.\\n\\nThe node's account when left out."
""").outputs()["tree_t.cpp"]
        # -h shows the line, --help the text with its paragraph break.
        self.assertRegex(rows, r'Arg\{\.id = "user", .*\.help = kText\d+, '
                               r'\.long_help = "Who runs it\.\\n\\n'
                                'The node\'s account when left out\."\}')
        self.assertRegex(rows, r"constexpr Arg kRunArgs\[\] = \{\n    Arg.*\n"
                                "    kHelpFlagWithLong,\n\};")
        self.assertIn(".long_help_exists = true", rows)

    def test_rows_come_complete_with_what_every_command_gets(self):
        files = cli(ROOT.replace("order run", "order run docs") + """set Pace
  slow "Take time"
  fast "Hurry"
group docs reach=local unread=later
group run reach=local
  command plain
    first_word positional
    second positional
  command paced
    pace option Pace
  command long about="Long" more="A second paragraph"
""").outputs()
        rows = files["tree_t.cpp"]
        # Derived names and places, so nothing is worked out while a command line is read.
        self.assertIn('Arg{.id = "first_word", .value_name = "FIRST_WORD", .positional = true, '
                      '.position = 1}', rows)
        self.assertIn('.value_name = "SECOND", .positional = true, .position = 2}', rows)
        self.assertIn('Arg{.id = "pace", .long_name = "pace", .value_name = "PACE", '
                      '.kind = &choice_kind<Pace>}', rows)
        # The long help flag where the page has more to say: values with texts, a paragraph.
        for label, flag in (("Plain", "kHelpFlag"), ("Paced", "kHelpFlagWithLong"),
                            ("Long", "kHelpFlagWithLong")):
            self.assertRegex(rows, rf"constexpr Arg kRun{label}Args\[\] = {{\n(    .*\n)*"
                                   rf"    {flag},\n}};")
        self.assertIn("constexpr const Command* kRunSubcommands[] = {&run_plain_row, "
                      "&run_paced_row, &run_long_row, &kHelpCommand};", rows)
        self.assertIn('constexpr Command docs_unread_later_row{.name = "later", '
                      '.args = kUnreadArgs};', rows)
        self.assertIn("constexpr const Command* kDocsSubcommands[] = {&docs_unread_later_row, "
                      "&kHelpCommand};", rows)
        self.assertIn("constinit const Command run_row{", rows)
        root = files["root.cpp"]
        self.assertIn("constexpr Arg kRootArgs[] = {", root)
        self.assertIn("    kHelpFlag,\n    kVersionFlag,\n};", root)

    def test_a_command_that_runs_needs_a_reach(self):
        cases = [
            ("command run\n",
             "t.kc:4: command 'run' has no reach: declare reach=local, reach=connected, "
             "reach=endpoint or reach=unavailable"),
            ("group run\n  command a reach=local\n  command b\n",
             "t.kc:6: command 'b' has no reach: declare reach=local, reach=connected, "
             "reach=endpoint or reach=unavailable"),
            ("group run optional\n  command a reach=local\n",
             "t.kc:4: command 'run' has no reach: declare reach=local, reach=connected, "
             "reach=endpoint or reach=unavailable"),
            ("command run reach=remote\n",
             "t.kc:4: unknown reach 'remote' (local, connected, endpoint or unavailable)"),
            ("command run reach=local token=session\n",
             "t.kc:4: token= is for a command declared with reach=endpoint or reach=connected"),
            ("group run reach=endpoint\n  command a token=session\n",
             "t.kc:5: token= is for a command declared with reach=endpoint or reach=connected"),
            ("command run reach=connected token=session\n",
             "t.kc:4: unknown token source 'session' for reach=connected (admin)"),
            ("command run reach=endpoint token=node\n",
             "t.kc:4: unknown token source 'node' (local, session, settings or hook)"),
        ]
        for text, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(self.faults(text), [expected])

    def test_each_command_that_runs_gets_one_handler_on_its_reach(self):
        files = cli(ROOT.replace("order run", "order run other") + """group run reach=local
  command here
  command there reach=connected
  group deeper
    command down reach=unavailable
    command up
command other reach=unavailable
""").outputs()
        handlers = files["handlers_t.h"]
        self.assertIn("// korvel run here\nStatus<> run(const cli::run::Here& args, "
                      "LocalContext& context);", handlers)
        self.assertIn("// korvel run there\nboost::asio::awaitable<Status<>> run("
                      "const cli::run::There& args, ConnectedContext& context);", handlers)
        self.assertIn("// korvel run deeper up\nStatus<> run(const cli::run::Up& args, "
                      "LocalContext& context);", handlers)
        self.assertNotIn("Down", handlers)
        self.assertNotIn("Other", handlers)
        dispatch = files["dispatch_t.cpp"]
        self.assertIn("dispatch_other(const cli::Cli& cli, AppContext& context) {\n"
                      "  co_return not_available(cli.command, context);\n}", dispatch)
        self.assertIn("std::get_if<cli::run::There>(&value.command)", dispatch)
        self.assertIn("connected_reach(cli, context, std::move(handler))", dispatch)
        self.assertIn("local_outcome(commands::run(args, local), context)", dispatch)
        self.assertIn("constexpr Reach kReaches[] = {&gen::dispatch_run, &gen::dispatch_other};",
                      files["dispatch.cpp"])

    def test_a_local_command_that_awaits_is_awaited(self):
        files = cli(ROOT + """group run reach=local
  command wait awaits
  command now
""").outputs()
        self.assertIn("// korvel run wait\nboost::asio::awaitable<Status<>> run("
                      "const cli::run::Wait& args, LocalContext& context);", files["handlers_t.h"])
        dispatch = files["dispatch_t.cpp"]
        self.assertIn("const Status<> done = co_await commands::run(args, local);\n"
                      "      co_return local_outcome(done, context);", dispatch)
        self.assertIn("local_outcome(commands::run(args, local), context)", dispatch)
        with self.assertRaisesRegex(DeclarationError, "unknown word 'awaits'"):
            cli(ROOT + "group run reach=local awaits\n  command now\n").outputs()

    def test_a_command_bound_to_a_step_gets_its_handler_written(self):
        files = cli(ROOT + """group run reach=connected
  command wake runs=act("wake",employee,team)
    employee positional required
    team option
  command pause runs=act("pause",none,team)
    team option
  command on runs=toggle(id,true)
    id positional required
  command off runs=toggle(id,false)
    id positional required
  command fresh reach=local runs=reset("a, \\"b\\"")
  command status
""").outputs()
        handlers, dispatch = files["handlers_t.h"], files["dispatch_t.cpp"]
        # The step takes what its commands give: optional where one gives none, a fixed text
        # as a view, a flag as bool.
        self.assertIn("boost::asio::awaitable<Status<>> act(ConnectedContext& context, "
                      "std::string_view, const std::optional<std::string>& employee, "
                      "const std::optional<std::string>& team);", handlers)
        self.assertIn("boost::asio::awaitable<Status<>> toggle(ConnectedContext& context, "
                      "const std::string& id, bool);", handlers)
        self.assertIn("Status<> reset(LocalContext& context, std::string_view);", handlers)
        self.assertEqual(handlers.count(" act("), 1)
        # Its handler is declared as every other and written with the dispatch.
        self.assertIn("boost::asio::awaitable<Status<>> run(const cli::run::Pause& args, "
                      "ConnectedContext& context);", handlers)
        self.assertIn("boost::asio::awaitable<Status<>> run(const cli::run::Wake& args, "
                      "ConnectedContext& context) {\n"
                      '  co_return co_await act(context, "wake", args.employee, args.team);\n}',
                      dispatch)
        self.assertIn('co_await act(context, "pause", std::nullopt, args.team);', dispatch)
        self.assertIn("co_await toggle(context, args.id, false);", dispatch)
        self.assertIn("Status<> run(const cli::run::Fresh&, LocalContext& context) {\n"
                      '  return reset(context, "a, \\"b\\"");\n}', dispatch)
        self.assertNotIn("cli::run::Status&", dispatch.split("namespace korvel::entry::gen")[0])
        self.assertIn("const cli::run::Wake& args = *value1;", dispatch)

    def test_a_bound_step_is_refused_at_its_line(self):
        group = "group run reach=connected\n"
        cases = [
            ("  command a runs=act(\n", "t.kc:5: expected 'runs=STEP(ARG,...)' without blanks"),
            ("  command a runs=Act()\n", "t.kc:5: expected 'runs=STEP(ARG,...)'"),
            ("  command a runs=act(1)\n", "t.kc:5: a step's value is an argument's name, true, "
                                          "false, none or a quoted text, not 1"),
            ("  command a runs=act(x,)\n", "not nothing"),
            ("  command a runs=act(nope)\n",
             "t.kc:5: runs= names no argument 'nope' of the command"),
            ("  command a runs=act(true)\n  command b runs=act(true,true)\n",
             "t.kc:6: step 'act' takes 1 values (at t.kc:5), not 2"),
            ("  command a runs=act(true)\n  command b reach=local runs=act(false)\n",
             "t.kc:6: step 'act' runs on the connected reach (at t.kc:5); this command runs on "
             "the local reach"),
            ("  command a runs=act(true)\n  command b runs=act(\"x\")\n",
             "t.kc:6: step 'act' is given a flag by some commands and a text by others as its "
             "value 1"),
            ("  command a runs=act(true)\n  command b runs=act(x)\n    x option\n",
             "t.kc:6: step 'act' is given a fixed value by some commands and an argument or "
             "none by others as its value 1"),
            ("  command a runs=act(none)\n", "t.kc:5: step 'act' is given none by every command "
                                             "as its value 1"),
            ("  command a runs=act(x)\n    x option u32\n  command b runs=act(x)\n    x option\n",
             "t.kc:7: step 'act' is given std::string and std::uint32_t as its value 1"),
            ("  command a reach=unavailable runs=act()\n",
             "t.kc:5: runs= is for a command with a handler"),
            ("  group a runs=act()\n    command b\n",
             "t.kc:5: runs= is for a command, not a group"),
        ]
        for text, expected in cases:
            with self.subTest(expected=expected):
                self.assertTrue(any(expected in f for f in self.faults(group + text)),
                                self.faults(group + text))
        included = ("command run reach=connected\nsubcommands part ns=part variant=PartCmd "
                    "builder=part_rows reader=read_part\n  command a runs=act(true)\n")
        self.assertIn("t.kc:6: runs= is for a command of a group, not of included subcommands",
                      self.faults(included))

    def test_a_command_running_a_step_with_its_body_gets_its_handler_written(self):
        files = cli(ROOT + """group run reach=local step=profiles
  command add
    name positional required
  command list-all body=list_step
  group deeper
    command show
  command start step=service_control
  command tidy-up step=service_control body=restart
""").outputs()
        binders, dispatch = files["t_binders.inc"], files["dispatch_t.cpp"]
        # A step written beside its bodies: the handlers go to the file its source includes,
        # the body being the command's name unless the row names another.
        self.assertIn("Status<> run(const cli::run::Add& args, LocalContext& context) {\n"
                      "  return on_profiles(args, context, &add);\n}", binders)
        self.assertIn("return on_profiles(args, context, &list_step);", binders)
        self.assertIn("Status<> run(const cli::run::Show& args, LocalContext& context) {\n"
                      "  return on_profiles(args, context, &show);\n}", binders)
        self.assertNotIn("on_profiles", dispatch)
        # A step that needs nothing of a source: written with the dispatch, which includes what
        # the call needs; a command's own step= stands before its group's.
        self.assertIn('#include "client/install/daemon_control.h"\n'
                      '#include "platform/service.h"\n', dispatch)
        self.assertIn("Status<> run(const cli::run::Start&, LocalContext& context) {\n"
                      "  return install::run_daemon_control(install::ServiceControl::start, "
                      "*platform::make_service_backend(), context.io.out);\n}", dispatch)
        self.assertIn("install::ServiceControl::restart", dispatch)
        self.assertNotIn("ServiceControl", binders)
        # Declared as every other handler, so that one missing still fails the link.
        self.assertIn("Status<> run(const cli::run::TidyUp& args, LocalContext& context);",
                      files["handlers_t.h"])
        self.assertNotIn("run(", cli(ROOT + "command run reach=local\n").outputs()["t_binders.inc"])

    def test_a_step_with_a_body_is_refused_at_its_line(self):
        two_groups = ROOT.replace("order run", "order run other")
        cases = [
            (ROOT, "group run reach=local step=nope\n  command a\n",
             "t.kc:4: unknown step 'nope' (one of profiles, service_control)"),
            (ROOT, "group run reach=local\n  command a body=add\n",
             "t.kc:5: body= needs a step, on the command or its group"),
            (ROOT, "group run reach=local body=add\n  command a\n",
             "t.kc:4: body= is for a command, not a group"),
            (ROOT, "group run reach=local step=profiles\n  command a body=Add\n",
             "t.kc:5: body= names a function or a word, not 'Add'"),
            (ROOT, "group run reach=local step=profiles\n  command a runs=act()\n",
             "t.kc:5: a command runs one step: step 'profiles' (at t.kc:4) or runs="),
            (ROOT, "group run reach=connected step=profiles\n  command a\n",
             "t.kc:5: step 'profiles' runs on the local reach; this command runs on the "
             "connected reach"),
            (ROOT, "group run reach=local\n  command a reach=unavailable step=service_control\n",
             "t.kc:5: step 'service_control' runs on the local reach; this command runs on the "
             "unavailable reach"),
            (ROOT, "group run reach=local step=profiles\n  command a awaits\n",
             "t.kc:5: step 'profiles' is not awaited; this command's handler is a coroutine"),
            (two_groups, "group run reach=local step=profiles\n  command a\n"
                         "group other reach=local\n  command b step=profiles\n",
             "t.kc:7: the commands of a file bound to a step written beside it belong to one "
             "group, as those at t.kc:4; this is another group"),
            (ROOT, "command run reach=local\nsubcommands part ns=part variant=PartCmd "
                   "builder=part_rows reader=read_part\n  command a step=profiles\n",
             "t.kc:6: step= is for a command of a group, not of included subcommands"),
        ]
        for root, text, expected in cases:
            with self.subTest(expected=expected):
                self.assertIn(expected, self.faults(text, root))

    def test_an_endpoint_is_named_by_the_command_that_declares_its_reach(self):
        files = cli(ROOT.replace("order run", "order run serve") + """group run reach=endpoint
  command post
  group deeper
    command mcp reach=endpoint token=session
group serve
  command mcp reach=endpoint token=local
""").outputs()
        dispatch = files["dispatch_t.cpp"]
        post, mcp = dispatch.split("std::get<cli::run::Deeper>")
        self.assertIn('EndpointReach reach{"run", EndpointToken::Local};', post)
        self.assertIn('EndpointReach reach{"run deeper mcp", EndpointToken::Session};', mcp)
        self.assertIn('EndpointReach reach{"serve mcp", EndpointToken::Local};', dispatch)
        self.assertIn("endpoint_reach(cli, context, reach, std::move(handler))", dispatch)

    def test_a_required_option_that_a_given_conflict_stands_for_is_read_as_optional(self):
        files = cli(ROOT + 'command run reach=local about="x"\n  cmd option required\n'
                           '  prompt option conflicts=cmd\n  name option required\n').outputs()
        header = "".join(v for k, v in files.items() if k.endswith(".h"))
        self.assertIn("std::optional<std::string> cmd;", header)
        self.assertIn("std::string name{};", header)

    def test_texts_join_literals_and_product_constants(self):
        files = cli(ROOT + 'command run reach=local about="Go to ${kSiteName} now"\n').outputs()
        self.assertIn('{"Go to ", product::kSiteName, " now"}', files["tree_t.cpp"])


class CommandsOverATool(unittest.TestCase):
    """A command row naming its tool: the handler the compiler writes hands the tool its values."""

    GROUP = """group run reach=endpoint tools=fam about="Over the tools"
  command start tool=korvel_fam_start
    description positional
    tags option repeat long=tag
    entry option as=entry_id
  command edit tool=korvel_fam_edit
    tags option repeat long=tag absent
    no_tags flag sets=tags=[]
    archive flag sets=archived=true
    pinned flag
  command switch tool=korvel_fam_switch
    state positional words(on,off) required as=enabled true_when=on
  command write tool=korvel_fam_write
    content option conflicts=file
    file option path reads=content what=note chomp
  command plain reach=local
"""

    @staticmethod
    def handlers(text):
        from emit_tool_commands import ToolCommandEmitter
        emitter = cli(ROOT + text)
        emitter.outputs()
        return ToolCommandEmitter(emitter).outputs()

    def faults(self, text):
        try:
            self.handlers(text)
        except (CheckError, DeclarationError) as e:
            return str(e).splitlines()
        return []

    def test_values_go_over_by_name_or_by_the_rule_of_their_row(self):
        out = self.handlers(self.GROUP)["tool_commands_t.cpp"]
        self.assertIn('#include "client/mcp/gen/fam_tools.h"', out)
        start = out[out.index("// korvel run start"):out.index("// korvel run edit")]
        self.assertIn("  mcp::fam_tools::FamStartInput input;\n"
                      "  input.description = args.description;\n"
                      "  if (!args.tags.empty()) input.tags = args.tags;\n"
                      "  input.entry_id = args.entry;\n", start)
        self.assertIn("co_await mcp::fam_tools::run_fam_start(input, context.endpoint);", start)
        edit = out[out.index("// korvel run edit"):out.index("// korvel run switch")]
        # A list that may be left out apart from an empty one goes over as it is.
        self.assertIn("  input.tags = args.tags;\n  if (args.no_tags) input.tags.emplace();\n"
                      "  if (args.archive) input.archived = true;\n"
                      "  if (args.pinned) input.pinned = true;\n", edit)
        self.assertIn('  input.enabled = args.state == "on";', out)
        write = out[out.index("// korvel run write"):]
        self.assertIn('  auto content = command_text(args.content, args.file, "note", context);\n'
                      "  if (!content) co_return std::move(content).error();\n"
                      "  input.content.emplace(without_line_ends_at_end(std::move(*content)));\n",
                      write)
        self.assertNotIn("korvel run plain", out)

    def test_a_file_without_commands_over_a_tool_gets_an_empty_source(self):
        out = self.handlers("command run reach=local\n")["tool_commands_t.cpp"]
        self.assertNotIn("#include", out)

    def test_faults_are_refused_at_their_line(self):
        cases = [
            ("group run reach=endpoint\n  command a tool=korvel_x\n",
             "t.kc:5: tool= needs tools= on the command or a group above"),
            ("group run reach=local tools=fam\n  command a tool=korvel_x\n",
             "t.kc:5: tool= is for a command that runs on the endpoint"),
            ("group run reach=endpoint tools=fam tool=korvel_x\n  command a\n",
             "t.kc:4: tool= is for a command that runs on the endpoint"),
            ("command run reach=endpoint tools=fam tool=korvel_x\n  a option sets=b=true\n",
             "t.kc:5: sets= is for flags and takes NAME=VALUE"),
            ("command run reach=endpoint tools=fam tool=korvel_x\n  a flag sets=b\n",
             "t.kc:5: sets= is for flags and takes NAME=VALUE"),
            ("command run reach=endpoint tools=fam tool=korvel_x\n"
             "  a positional words(on,off) true_when=yes\n",
             "t.kc:5: true_when= names one of the argument's words"),
            ("command run reach=endpoint tools=fam tool=korvel_x\n  f option path reads=text\n",
             "t.kc:5: a path reads= a text and names it with what="),
            ("command run reach=endpoint tools=fam tool=korvel_x\n  f option reads=t what=t\n",
             "t.kc:5: a path reads= a text and names it with what="),
            ("command run reach=endpoint tools=fam tool=korvel_x\n  f option path chomp\n",
             "t.kc:5: chomp is for a file that reads= a text"),
            ("command run reach=endpoint tools=fam tool=korvel_x\n"
             "  f option path reads=text what=note\n",
             "t.kc:5: reads= names no argument 'text'"),
            ("command run reach=endpoint tools=fam tool=korvel_x\n  a flag sets=b=1\n",
             "t.kc:5: sets= gives true, false or [] (an empty list)"),
            ("command run reach=endpoint\n  a option as=b\n",
             "t.kc:5: 'a' hands a value to a tool, but its command names none with tool="),
        ]
        for text, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(self.faults(text), [expected])


class Tools(unittest.TestCase):
    def test_listing_and_faults(self):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  n u64 description="N" default=3 clamp=1..9\n'
                            '  s string required\n')
        files = ToolEmitter(reader.tools, "t").outputs()
        self.assertIn('\\"required\\":[\\"s\\"]', files["client/mcp/gen/t_tools.cpp"])
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent\n  n u64 required default=3\n')
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: 'n' is both required"):
            ToolEmitter(reader.tools, "t").outputs()

    def test_a_list_bounded_in_length(self):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  tags list<string> max_items=20 too_long="at most 20 tags"\n')
        cpp = ToolEmitter(reader.tools, "t").outputs()["client/mcp/gen/t_tools.cpp"]
        self.assertIn('\\"tags\\":{\\"items\\":{\\"type\\":\\"string\\"},'
                      '\\"maxItems\\":20,\\"type\\":\\"array\\"}', cpp)
        self.assertIn('if (value->size() > 20) return ToolArgError{"at most 20 tags"};', cpp)
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  cards list<json> max_items=9\n'
                            '    ids list<u64> max_items=4\n')
        cpp = ToolEmitter(reader.tools, "t").outputs()["client/mcp/gen/t_tools.cpp"]
        self.assertIn('\\"ids\\":{\\"items\\":{\\"type\\":\\"integer\\"},'
                      '\\"maxItems\\":4,\\"type\\":\\"array\\"}', cpp)
        for row, message in (("  n u64 max_items=2\n", "t.kc:2: max_items= is for lists and maps"),
                             ("  tags list<string>\n",
                              "t.kc:2: a list states its most items: max_items=N"),
                             ("  cards list<json> late\n",
                              "t.kc:2: a list states its most items: max_items=N"),
                             ("  stages map<string>\n",
                              "t.kc:2: a list states its most items: max_items=N"),
                             # A list inside each record of a list is bounded as well.
                             ("  cards list<json> max_items=9\n    ids list<u64>\n",
                              "t.kc:3: a list states its most items: max_items=N"),
                             ("  cards list<json> max_items=9\n    n u64 max_items=2\n",
                              "t.kc:3: max_items= is for lists and maps")):
            with self.subTest(row=row):
                reader = Reader()
                reader.read("t.kc", "tool korvel_x scope=agent\n" + row)
                with self.assertRaisesRegex(DeclarationError, message):
                    ToolEmitter(reader.tools, "t").outputs()

    def test_a_map_bounded_in_entries_is_counted_as_sent(self):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  stages map<string> max_items=3 late\n')
        cpp = ToolEmitter(reader.tools, "t").outputs()["client/mcp/gen/t_tools.cpp"]
        self.assertIn('if (v->kind() == json::Kind::Object && v->as_object().size() > 3) '
                      'return ToolArgError{"stages holds more than 3 elements"};', cpp)

    def test_a_list_left_out_and_a_number_out_of_range_have_rules_of_their_own(self):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  tags list<string> max_items=2 too_long="at most 2 tags" absent\n'
                            '  n u64 minimum=1 maximum=9 invalid="n must be a whole number" '
                            'out_of_range="n must be between 1 and 9"\n')
        files = ToolEmitter(reader.tools, "t").outputs()
        header, cpp = files["client/mcp/gen/t_tools.h"], files["client/mcp/gen/t_tools.cpp"]
        # Left out is none, apart from an empty list; too many elements is judged before any
        # element's type.
        self.assertIn("std::optional<std::vector<std::string>> tags;", header)
        too_many = cpp.index('v->as_array().size() > 2) return ToolArgError{"at most 2 tags"};')
        self.assertLess(too_many, cpp.index("read_from_json_value<std::vector<std::string>>"))
        self.assertIn('if (!value) return ToolArgError{"n must be a whole number"};', cpp)
        self.assertIn('if (*value > 9) return ToolArgError{"n must be between 1 and 9"};', cpp)
        for row, fault in (("  n u64 absent\n", "t.kc:2: absent is for lists"),
                           ('  n u64 out_of_range="x"\n',
                            "t.kc:2: out_of_range= needs minimum= or maximum=")):
            reader = Reader()
            reader.read("t.kc", "tool korvel_x scope=agent\n" + row)
            with self.subTest(row=row), self.assertRaisesRegex(DeclarationError, fault):
                ToolEmitter(reader.tools, "t").outputs()

    def test_a_trimmed_list_of_strings_keeps_its_texts_trimmed_and_leaves_blank_ones_out(self):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  tags list<string> max_items=9 trim late\n')
        cpp = ToolEmitter(reader.tools, "t").outputs()["client/mcp/gen/t_tools.cpp"]
        self.assertIn("std::string text(trim_white_space(item));", cpp)
        self.assertIn("if (!text.empty()) kept.push_back(std::move(text));", cpp)
        self.assertIn('\\"tags\\":{\\"items\\":{\\"type\\":\\"string\\"},'
                      '\\"maxItems\\":9,\\"type\\":\\"array\\"}', cpp)
        for row in ("  n list<u64> max_items=9 trim\n", "  n u64 trim\n"):
            reader = Reader()
            reader.read("t.kc", "tool korvel_x scope=agent\n" + row)
            with self.subTest(row=row), self.assertRaisesRegex(DeclarationError,
                                                               "trim and nonblank are for strings"):
                ToolEmitter(reader.tools, "t").outputs()

    def test_a_property_kept_as_sent_lists_its_type_and_leaves_its_shape_to_the_handler(self):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  modes map<string> max_items=9 enum=on,off as_sent late\n')
        files = ToolEmitter(reader.tools, "t").outputs()
        header, cpp = files["client/mcp/gen/t_tools.h"], files["client/mcp/gen/t_tools.cpp"]
        self.assertIn("Checked<json::Value> modes;", header)
        self.assertIn('\\"additionalProperties\\":{\\"enum\\":[\\"on\\",\\"off\\"],'
                      '\\"type\\":\\"string\\"}', cpp)
        self.assertIn("read_from_json_value<json::Value>", cpp)
        self.assertNotIn('entry.second == "on"', cpp)
        reader = Reader()
        reader.read("t.kc", "tool korvel_x scope=agent\n  modes map<string> max_items=9 as_sent\n")
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: as_sent needs late"):
            ToolEmitter(reader.tools, "t").outputs()

    def test_a_listed_property_shows_its_bounds_and_leaves_them_to_the_handler(self):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  a string enum=p,q listed late\n'
                            '  n u64 minimum=1 maximum=9 listed late\n')
        cpp = ToolEmitter(reader.tools, "t").outputs()["client/mcp/gen/t_tools.cpp"]
        self.assertIn('\\"enum\\":[\\"p\\",\\"q\\"]', cpp)
        self.assertIn('\\"maximum\\":9,\\"minimum\\":1', cpp)
        self.assertNotIn('*value == "p"', cpp)
        self.assertNotIn("*value < 1", cpp)
        self.assertNotIn("*value > 9", cpp)
        reader = Reader()
        reader.read("t.kc", "tool korvel_x scope=agent\n  n u64 minimum=1 listed\n")
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: listed needs late"):
            ToolEmitter(reader.tools, "t").outputs()

    def test_a_list_skips_or_names_its_elements_of_another_type(self):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  tags list<string> max_items=9 skip_others lenient\n'
                            '  ids list<string> max_items=9 item_invalid="entry {} is not an id" '
                            'invalid="ids must be a list"\n')
        cpp = ToolEmitter(reader.tools, "t").outputs()["client/mcp/gen/t_tools.cpp"]
        skip, name = cpp.split("read_korvel_x_ids")[0:2]
        self.assertIn("if (element) value->push_back(std::move(*element));", skip)
        self.assertNotIn("read_from_json_value<std::vector<std::string>>", cpp)
        self.assertIn('if (!element) return ToolArgError{std::string("entry ") + '
                      'json::to_compact(item) + " is not an id"};', name)
        self.assertIn('if (!value) return ToolArgError{"ids must be a list"};', name)
        for row, fault in (("  n u64 skip_others\n", "t.kc:2: skip_others and item_invalid= are "
                            "for lists"),
                           ('  a list<string> max_items=9 skip_others item_invalid="{}"\n',
                            "t.kc:2: an element is either skipped or refused"),
                           ('  a list<string> max_items=9 item_invalid="no element"\n',
                            "t.kc:2: item_invalid= names the element once")):
            reader = Reader()
            with self.subTest(row=row), self.assertRaisesRegex(DeclarationError, fault):
                reader.read("t.kc", "tool korvel_x scope=agent\n" + row)
                ToolEmitter(reader.tools, "t").outputs()

    def test_a_listed_type_shows_in_the_listing_while_the_value_is_read_as_declared(self):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  seq u64 lenient listed_type=number\n')
        cpp = ToolEmitter(reader.tools, "t").outputs()["client/mcp/gen/t_tools.cpp"]
        self.assertIn('\\"seq\\":{\\"type\\":\\"number\\"}', cpp)
        self.assertIn("read_from_json_value<std::uint64_t>", cpp)
        reader = Reader()
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: listed_type= is a JSON type"):
            reader.read("t.kc", "tool korvel_x scope=agent\n  seq u64 listed_type=whole\n")

    def test_a_loose_list_ignores_other_kinds_but_judges_its_elements(self):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            '  levels list<string> max_items=9 enum=a,b loose '
                            'invalid="levels must be a or b" '
                            'late\n')
        cpp = ToolEmitter(reader.tools, "t").outputs()["client/mcp/gen/t_tools.cpp"]
        not_a_list = cpp.index("if (v->kind() != json::Kind::Array) return "
                               "std::vector<std::string>(std::vector<std::string>{});")
        self.assertLess(not_a_list, cpp.index("read_from_json_value<std::vector<std::string>>"))
        self.assertIn('if (!value) return ToolArgError{"levels must be a or b"};', cpp)
        self.assertIn('if (!(item == "a" || item == "b")) '
                      'return ToolArgError{"levels must be a or b"};', cpp)
        reader = Reader()
        reader.read("t.kc", "tool korvel_x scope=agent\n  n u64 loose\n")
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: loose is for lists"):
            ToolEmitter(reader.tools, "t").outputs()


class Desktop(unittest.TestCase):
    def test_keys_and_faults(self):
        from emit_desktop_commands import DesktopEmitter, camel_key
        self.assertEqual([camel_key(n) for n in ("working_dir", "data_base64", "base_sha256")],
                         ["workingDir", "dataBase64", "baseSha256"])
        reader = Reader()
        reader.read("t.kc", "family f\n  command do_thing in_task_pool\n"
                            "    a string max_bytes=line\n"
                            "  command do_thing on_calling_thread\n")
        with self.assertRaisesRegex(DeclarationError, "t.kc:4: duplicate command 'do_thing'"):
            DesktopEmitter(reader.desktop, "f").outputs()

    def test_a_large_familys_readers_are_in_parts_the_build_is_told_of(self):
        import emit_desktop_commands
        from emit_desktop_commands import DesktopEmitter, family_sources
        rows = "family f\n" + "".join(
            f"  command do_thing_{n} in_task_pool answers=null\n" +
            "".join(f"    a{k} u8 range=0..9\n" for k in range(5)) for n in range(4))
        for most, parts in ((20, 1), (19, 2), (7, 3)):
            with self.subTest(most=most), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "f.kc")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(rows)
                reader = Reader()
                reader.read(path, rows)
                emitter = DesktopEmitter(reader.desktop, "f")
                emitter.READERS_WEIGHT = most
                files = emitter.outputs()
                sources = sorted(n for n in files if n.endswith(".cpp"))
                self.assertEqual(sources, sorted(family_sources([path], most)["f"]))
                self.assertEqual(len(sources), 1 if parts == 1 else parts + 1)
                # Every reader is written once, in one of them, and the rows stay in the first.
                for n in range(4):
                    text = f"read_do_thing_{n}_args(const InvokePayload& payload) {{"
                    self.assertEqual(sum(files[s].count(text) for s in sources), 1)
                self.assertIn("kRows[]", files["app/commands/gen/f_commands.cpp"])
        self.assertEqual(emit_desktop_commands.reader_parts([(3, ["a"]), (0, ["b"]), (3, ["c"])],
                                                            3), [["a"], ["b", "c"]])

    def test_a_command_runs_its_handler_unless_declared_unavailable(self):
        from emit_desktop_commands import DesktopEmitter
        reader = Reader()
        reader.read("t.kc", "family f\n  command do_thing in_task_pool\n"
                            "    a string max_bytes=line\n"
                            "  command do_other on_calling_thread unavailable\n"
                            "    b u32 range=0..100\n")
        files = DesktopEmitter(reader.desktop, "f").outputs()
        header, source = files["app/commands/gen/f_commands.h"], files["app/commands/gen/f_commands.cpp"]
        self.assertIn("Answer run(const desktop::DoThingArgs& args, CommandContext& context);",
                      header)
        self.assertNotIn("DoOtherArgs& args", header)
        self.assertIn("  return app::handlers::run(*args, context);", source)
        self.assertIn('"do_other is not available in this build"', source)
        # The arguments of an unavailable command are read before it says so.
        other = source[source.index("invoke_do_other(app::CallingThreadCommand& context)"):]
        self.assertLess(other.index("read_do_other_args"), other.index("not available"))

    def test_a_command_that_waits_on_a_peer_runs_in_the_waiting_lane(self):
        # Only a waiting command's handler is given the context the waits ask for, and its row is
        # run through the waiting entry: a body of the local lane that waits fails the build. A
        # row that runs on the calling thread is given that thread's context, through an entry
        # of its own.
        from emit_desktop_commands import DesktopEmitter
        reader = Reader()
        reader.read("t.kc", "family f\n  command ask_service in_task_pool waits\n"
                            "  command ask_node_x in_task_pool reply=by_id limit=5s "
                            "timed_out=\"t\" closed=\"c\" on_error=ignored\n"
                            "  command read_state in_task_pool\n"
                            "  command read_other on_calling_thread\n")
        files = DesktopEmitter(reader.desktop, "f").outputs()
        source = files["app/commands/gen/f_commands.cpp"]
        header = files["app/commands/gen/f_commands.h"]
        rows = source[source.index("constexpr CommandRow kRows[] = {"):]
        for name, lane, context in (("ask_service", "Waiting", "WaitingCommand"),
                                    ("ask_node_x", "Waiting", "WaitingCommand"),
                                    ("read_state", "Local", "CommandContext"),
                                    ("read_other", "Local", "CallingThreadCommand")):
            with self.subTest(name=name):
                row = next(line for line in rows.splitlines() if f'"{name}"' in line)
                self.assertIn(f"CommandLane::{lane}", row)
                args = "".join(w.capitalize() for w in name.split("_")) + "Args"
                self.assertIn(f"Answer run(const desktop::{args}& args, {context}& context);",
                              header)
                self.assertIn(f"invoke_{name}(app::{context}& context)", source)
                if lane == "Waiting":
                    self.assertIn(f"nullptr, &check_{name}, CommandLane::Waiting, "
                                  f"&invoke_{name}}}", row)
                elif context == "CallingThreadCommand":
                    self.assertIn(f"nullptr, &check_{name}, CommandLane::Local, nullptr, "
                                  f"&invoke_{name}}}", row)
                else:
                    self.assertIn(f"&invoke_{name}, &check_{name}, CommandLane::Local}}", row)
        for text in ("family f\n  command ask_service on_calling_thread waits\n",
                     "plugin p\n  command ask on_calling_thread waits\n"):
            with self.subTest(text=text), self.assertRaisesRegex(
                    DeclarationError, "t.kc:2: a command that waits runs in_task_pool"):
                Reader().read("t.kc", text)

    def test_a_plugin_command_that_waits_runs_in_the_waiting_lane(self):
        from emit_plugin_commands import PluginEmitter
        reader = Reader()
        reader.read("t.kc", "plugin dialog\n  command message in_task_pool waits\n"
                            "    message string max_bytes=line\n  command close in_task_pool\n")
        files = PluginEmitter(reader.plugins, "dialog").outputs()
        source = files["app/shell/plugins/gen/dialog_commands.cpp"]
        header = files["app/shell/plugins/gen/dialog_commands.h"]
        self.assertIn("Answer run(const desktop::PluginDialogMessageArgs& args, "
                      "WaitingCommand& context);", header)
        self.assertIn("Answer run(const desktop::PluginDialogCloseArgs& args, "
                      "CommandContext& context);", header)
        row = next(line for line in source.splitlines() if '{"plugin:dialog|message", ' in line)
        self.assertIn("CommandLane::Waiting, &invoke_plugin_dialog_message}", row)

    def test_a_family_hands_its_handlers_the_owners_it_uses(self):
        from emit_desktop_commands import DesktopEmitter
        reader = Reader()
        reader.read("t.kc", "family f_g uses=connection,local_runtime,paths\n"
                            "  command do_thing in_task_pool\n    a string max_bytes=line\n"
                            "  command do_other on_calling_thread\n")
        files = DesktopEmitter(reader.desktop, "f_g").outputs()
        header = files["app/commands/gen/f_g_commands.h"]
        source = files["app/commands/gen/f_g_commands.cpp"]
        struct = header[header.index("struct FGOwners {"):]
        self.assertEqual(struct[:struct.index("};")].splitlines()[1:],
                         ["  ConnectionSlot& connection;",
                          "  const std::shared_ptr<LocalRuntime>& local_runtime;",
                          "  StorePaths paths;"])
        self.assertIn('#include "app/state/connection_slot.h"', header)
        self.assertIn("namespace korvel::app {\nclass LocalRuntime;\n}", header)
        self.assertNotIn("app_state.h", header)
        for name, context in (("DoThing", "CommandContext"), ("DoOther", "CallingThreadCommand")):
            self.assertIn(f"Answer run(const desktop::{name}Args& args, {context}& context, "
                          "const FGOwners& owners);", header)
        # Built from the whole state in the dispatch only, in the declared order.
        self.assertIn('#include "app/state/app_state.h"', source)
        self.assertIn("  return app::handlers::run(*args, context, app::handlers::FGOwners{"
                      "context.state.connection, context.state.local_runtime, "
                      "context.state.paths()});", source)

    def test_a_family_names_only_known_owners_once(self):
        from emit_desktop_commands import DesktopEmitter
        cases = [("family f uses=connection,wallet\n  command do_thing in_task_pool\n",
                  "t.kc:1: unknown owner 'wallet'"),
                 ("family f uses=echo,echo\n  command do_thing in_task_pool\n",
                  "t.kc:1: owner 'echo' given twice"),
                 ("family f uses=connection\n  command do_thing in_task_pool unavailable\n",
                  "t.kc:1: uses= is for a family with handlers")]
        for text, fault in cases:
            with self.subTest(fault=fault):
                reader = Reader()
                reader.read("t.kc", text)
                with self.assertRaisesRegex(DeclarationError, fault):
                    DesktopEmitter(reader.desktop, "f").outputs()
        reader = Reader()
        with self.assertRaisesRegex(DeclarationError, "t.kc:1: unknown option seen="):
            reader.read("t.kc", "family f seen=connection\n  command do_thing in_task_pool\n")

    def test_only_the_word_unavailable_may_follow_where_it_runs(self):
        reader = Reader()
        with self.assertRaisesRegex(DeclarationError,
                                    r"t.kc:2: expected 'command NAME "
                                    r"in_task_pool\|on_calling_thread \[unavailable\] "
                                    r"\[sends=REQUEST\]'"):
            reader.read("t.kc", "family f\n  command do_thing in_task_pool later\n")


class DeclaredBounds(unittest.TestCase):
    """Each text, list of texts and number of a desktop command states its bound on its row; the
    reader judges it once the value is read, before the value's fault is returned."""

    def read(self, rows):
        from emit_desktop_commands import DesktopEmitter
        reader = Reader()
        reader.read("t.kc", "family f\n  command do_thing in_task_pool\n" + rows)
        return DesktopEmitter(reader.desktop, "f").outputs()["app/commands/gen/f_commands.cpp"]

    def test_a_row_without_its_bound_or_with_a_wrong_one_is_refused(self):
        cases = [("    a string\n", "t.kc:3: a text states its bound: max_bytes=N or one of "
                  "line, secret, path, url, text, file"),
                 ("    a list<string> max_bytes=line\n",
                  "t.kc:3: a list states its most items: max_items=N"),
                 ("    a list<Point>\n", "t.kc:3: a list states its most items: max_items=N"),
                 ("    a list<u8> optional\n",
                  "t.kc:3: a list states its most items: max_items=N"),
                 ("    a list<json>\n", "t.kc:3: a list states its most items: max_items=N"),
                 ("    a map<string> optional\n",
                  "t.kc:3: a list states its most items: max_items=N"),
                 ("    a map<map<string>>\n",
                  "t.kc:3: a list states its most items: max_items=N"),
                 ("    a list<string>\n", "t.kc:3: a text states its bound"),
                 ("    a list<u64> max_items=0\n", "t.kc:3: max_items= takes a whole number"),
                 ("    a list<u64> max_items=4 in_flight=5\n",
                  "t.kc:3: in_flight= is more than the list's max_items="),
                 ("    a map<string> max_items=4 in_flight=2\n",
                  "t.kc:3: in_flight= is for a list"),
                 ("    a string max_bytes=line in_flight=2\n",
                  "t.kc:3: in_flight= is for a list"),
                 ("    a u64 optional\n", "t.kc:3: a number states its range: range=LOW..HIGH"),
                 ("    a string max_bytes=huge\n", "t.kc:3: max_bytes= takes a whole number or "
                  "one of line"),
                 ("    a string max_bytes=0\n", "t.kc:3: max_bytes= takes a whole number"),
                 ("    a bool max_bytes=line\n", "t.kc:3: max_bytes= is for a text"),
                 ("    a string max_bytes=line max_items=3\n",
                  "t.kc:3: max_items= is for a list or a map"),
                 ("    a string max_bytes=line range=0..1\n", "t.kc:3: range= is for a number"),
                 ("    a u8 range=0..256\n", "t.kc:3: range= lies outside what a u8 holds"),
                 ("    a i64 range=-safe..1.5\n", "t.kc:3: a whole number's range= has whole ends"),
                 ("    a u32 range=5..1\n", "t.kc:3: range= has its low end above its high end"),
                 ("    a u32 range=1-5\n", "t.kc:3: range= takes LOW..HIGH")]
        for rows, message in cases:
            with self.subTest(rows=rows):
                with self.assertRaises(DeclarationError) as caught:
                    self.read(rows)
                self.assertIn(message, str(caught.exception))

    def test_the_reader_judges_each_value_against_its_bound_before_its_fault_returns(self):
        source = self.read("    a string max_bytes=path\n"
                           "    b list<string> max_bytes=8 max_items=3\n"
                           "    c u16 optional range=1..80\n    d i64 range=-safe..5\n"
                           "    e f64 range=0.5..2.0\n    f bool\n")
        for name, key, test in (
                ("a", "a", "past_bound(*a, 4096)"), ("b", "b", "past_bound(*b, 3, 8)"),
                ("c", "c", "past_range(*c, std::uint64_t{1}, std::uint64_t{80u})"),
                ("d", "d", "past_range(*d, std::int64_t{-9007199254740991}, "
                                             "std::int64_t{5})"),
                ("e", "e", "past_range(*e, double{0.5}, double{2.0})")):
            with self.subTest(argument=name):
                # Judged once read, before the next argument is read.
                check = source.index(f'  if (auto past = {test}) return args.refuse("{key}", '
                                     '*past);')
                self.assertLess(source.index(f"  if (!{name}) return std::move({name}"), check)
                self.assertLess(check, source.index("auto " + chr(ord(name) + 1) + " = args"))
        # u16 holds no 2^53 - 1: the range is refused for it.
        with self.assertRaises(DeclarationError):
            self.read("    c u16 optional range=1..safe\n")
        self.assertNotIn("past_", self.read("    f bool\n    g json\n").split(
            "read_do_thing_args")[1])

    def test_a_list_is_counted_as_sent_before_one_of_its_items_is_read(self):
        source = self.read("    a list<u64> max_items=7\n    b map<bool> optional max_items=3\n"
                           "    c list<string> max_bytes=8 max_items=2\n")
        for name, most in (("a", 7), ("b", 3), ("c", 2)):
            with self.subTest(argument=name):
                check = source.index(f'  if (auto past = past_items(args.items_sent("{name}"), '
                                     f'{most})) return args.refuse("{name}", *past);')
                self.assertLess(check, source.index(f"  auto {name} = args."))
        # Each text of a list of texts is judged once read.
        self.assertIn('  if (auto past = past_bound(*c, 2, 8)) return args.refuse("c", *past);',
                      source)

    def test_an_answer_that_holds_a_list_states_its_most_items(self):
        from emit_desktop_commands import DesktopEmitter
        for answers, message in (
                ("list<Point>", "t.kc:2: an answer's list states its most items: "
                 "answer_max_items=N"),
                ('"list<{a: u8}>"', "t.kc:2: an answer's list states its most items"),
                ('"{a: u8, b: list<string>}"', "t.kc:2: an answer's list states its most items"),
                ("null answer_max_items=4",
                 "t.kc:2: answer_max_items= is for an answer that holds a list"),
                ("list<u8> answer_max_items=0", "t.kc:2: answer_max_items= takes a whole number"),
                ('"{a: list<u8>, b: list<u8>}" answer_max_items=4',
                 "t.kc:2: an answer holds one list")):
            with self.subTest(answers=answers):
                reader = Reader()
                with self.assertRaises(DeclarationError) as caught:
                    reader.read("t.kc", f"family f\n  command do_thing in_task_pool "
                                        f"answers={answers}\n")
                self.assertIn(message, str(caught.exception))
        reader = Reader()
        reader.read("t.kc", "family f\n  command do_thing in_task_pool "
                            'answers="{at: u8, entries: list<string>}" answer_max_items=300\n')
        header = DesktopEmitter(reader.desktop, "f").outputs()["app/commands/gen/f_commands.h"]
        self.assertIn("inline constexpr std::size_t kDoThingAnswerMaxItems = 300;", header)

    def test_a_lists_in_flight_figure_is_its_commands_constant(self):
        from emit_desktop_commands import DesktopEmitter
        reader = Reader()
        reader.read("t.kc", "family f\n  command do_thing in_task_pool\n"
                            "    iroh_nodes list<u64> max_items=64 in_flight=8\n")
        header = DesktopEmitter(reader.desktop, "f").outputs()["app/commands/gen/f_commands.h"]
        self.assertIn("inline constexpr std::size_t kDoThingIrohNodesInFlight = 8;", header)


class PluginCommands(unittest.TestCase):
    """The shell's plugin commands: found by their "plugin:" keys, read leniently, with late
    arguments kept for the handler to refuse in turn."""

    def outputs(self, text):
        from emit_plugin_commands import PluginEmitter
        reader = Reader()
        reader.read("p.kc", text)
        return PluginEmitter(reader.plugins, "p_plugin").outputs()

    def test_rows_are_keyed_and_read_leniently(self):
        files = self.outputs("plugin deep-link\n  command get_current on_calling_thread\n"
                             "plugin menu\n  command set_text on_calling_thread\n"
                             "    rid u64 range=0..100\n"
                             "    text string max_bytes=line late\n"
                             "    window string max_bytes=line optional\n"
                             "  command new in_task_pool\n")
        header = files["app/shell/plugins/gen/p_plugin_commands.h"]
        source = files["app/shell/plugins/gen/p_plugin_commands.cpp"]
        self.assertIn('{"plugin:menu|new", CommandRunsOn::TaskPool,', source)
        self.assertIn('{"plugin:deep-link|get_current", CommandRunsOn::CallingThread,', source)
        # Ordered by key length, then by key, as the dispatcher looks them up.
        self.assertLess(source.index('"plugin:menu|new"'), source.index('"plugin:menu|set_text"'))
        self.assertLess(source.index('"plugin:menu|set_text"'),
                        source.index('"plugin:deep-link|get_current"'))
        self.assertIn('ArgumentSource args{"plugin:menu|set_text", payload}', source)
        self.assertIn('auto rid_arg = args.lenient_required<std::uint64_t>("rid");\n'
                      '  if (!rid_arg) return std::move(rid_arg.error());', source)
        self.assertIn('auto text_arg = args.lenient_required<std::string>("text");\n'
                      '  if (text_arg) {\n'
                      '    if (auto past = past_bound(*text_arg, 1024)) text_arg = '
                      'args.refuse("text", *past);\n  }\n  auto window_arg', source)
        self.assertIn("  ArgResult<std::string> text;\n  std::optional<std::string> window;",
                      header)
        self.assertIn("namespace korvel::app::plugins {", header)
        self.assertIn("Answer run(const desktop::PluginMenuSetTextArgs& args, "
                      "CallingThreadCommand& context);", header)
        self.assertIn("Answer run(const desktop::PluginMenuNewArgs& args, "
                      "CommandContext& context);", header)
        self.assertIn("  return app::plugins::run(*args, context);", source)

    def test_faults(self):
        for text, fault in [
                ("plugin Menu\n", "p.kc:1: expected 'plugin NAME'"),
                ("plugin menu\n  command new on_calling_thread unavailable\n",
                 "p.kc:2: expected 'command NAME in_task_pool|on_calling_thread [waits]'"),
                ("plugin menu\n  command new on_calling_thread\n"
                 "    a string max_bytes=line optional late\n",
                 "p.kc:3: late is for a required parameter"),
                ("plugin menu\n  command new on_calling_thread\n"
                 "    a string max_bytes=line as_uuid=\"x\"\n",
                 "p.kc:3: unknown option as_uuid="),
                ("plugin menu\n  command New on_calling_thread\n",
                 "p.kc:2: a plugin command name")]:
            with self.subTest(text=text):
                with self.assertRaisesRegex(DeclarationError, re.escape(fault)):
                    self.outputs(text)
        with self.assertRaisesRegex(DeclarationError, "p.kc:3: duplicate command"):
            self.outputs("plugin menu\n  command new on_calling_thread\n"
                         "  command new in_task_pool\n")

    BOUND = ("plugin window\n"
             "  step act close minimize\n"
             "  step measure\n"
             "  command close in_task_pool act=close\n"
             "  command minimize in_task_pool act=minimize\n"
             "  command size on_calling_thread runs=measure\n"
             "    label string max_bytes=line optional\n"
             "    text string max_bytes=line late\n"
             "  command grow on_calling_thread runs=measure\n"
             "    label string max_bytes=line optional\n"
             "    text string max_bytes=line late\n"
             "  command granted on_calling_thread "
             "answers={\"display\": \"granted\", \"n\": [1, 2]}\n"
             "    event string max_bytes=line\n"
             "  command title on_calling_thread\n")

    def test_bound_commands_run_their_step_once_their_arguments_are_read(self):
        files = self.outputs(self.BOUND)
        header = files["app/shell/plugins/gen/p_plugin_commands.h"]
        source = files["app/shell/plugins/gen/p_plugin_commands.cpp"]
        read = ("  if (!args) return app::Answer::error(std::move(args.error().message));\n")
        self.assertIn("invoke_plugin_window_close(app::CommandContext& context) {\n"
                      "  auto args = read_plugin_window_close_args(context.call.payload);\n" + read +
                      "  return app::plugins::act(context, app::plugins::WindowAct::close);\n}",
                      source)
        self.assertIn("  return app::plugins::act(context, app::plugins::WindowAct::minimize);",
                      source)
        # A step gets the command's parameters in their order, a late one as its outcome, and
        # the context of the commands bound to it.
        self.assertIn("  return app::plugins::measure(context, args->label, args->text);", source)
        self.assertIn("Answer measure(CallingThreadCommand& context, "
                      "const std::optional<std::string>& "
                      "label, const desktop::ArgResult<std::string>& text);", header)
        self.assertIn("enum class WindowAct { close, minimize };\n"
                      "Answer act(CommandContext& context, WindowAct act);", header)
        self.assertEqual(header.count("Answer measure("), 1)
        # A constant answer is its compact JSON text, given once a required argument is there.
        self.assertIn("read_plugin_window_granted_args(context.call.payload);\n" + read +
                      '  return app::Answer::json_text("{\\"display\\":\\"granted\\",'
                      '\\"n\\":[1,2]}");', source)
        self.assertIn('args.lenient_required<std::string>("event")', source)
        # Only the command with a body of its own has a handler to write.
        self.assertIn("Answer run(const desktop::PluginWindowTitleArgs& args, "
                      "CallingThreadCommand& context);", header)
        self.assertEqual(header.count("Answer run("), 1)
        self.assertIn('{"plugin:window|minimize", CommandRunsOn::TaskPool,', source)

    def test_a_group_of_bound_commands_alone_still_declares_its_steps(self):
        header = self.outputs("plugin app\n  step identity version\n"
                              "  command version on_calling_thread identity=version\n"
                              "  command ready on_calling_thread answers=true\n"
                              )["app/shell/plugins/gen/p_plugin_commands.h"]
        self.assertIn("namespace korvel::app::plugins {", header)
        self.assertIn("enum class AppIdentity { version };\n"
                      "Answer identity(CallingThreadCommand& context, AppIdentity identity);",
                      header)
        self.assertNotIn("Answer run(", header)

    def test_binding_faults(self):
        head = "plugin window\n  step act close minimize\n  step measure\n"
        used = ("  command close on_calling_thread act=close\n"
                "  command minimize on_calling_thread act=minimize\n"
                "  command size on_calling_thread runs=measure\n")
        for text, fault in [
                (head + "  command a on_calling_thread act=shut\n",
                 "p.kc:4: step 'act' has no word 'shut' (one of close, minimize)"),
                (head + "  command a on_calling_thread runs=act\n",
                 "p.kc:4: step 'act' takes a word: act=WORD (one of close, minimize)"),
                (head + "  command a on_calling_thread measure=size\n",
                 "p.kc:4: step 'measure' takes no word: runs=measure"),
                (head + "  command a on_calling_thread runs=resize\n",
                 "p.kc:4: runs= names no step 'resize' of this plugin"),
                (head + "  command a on_calling_thread act=close runs=measure\n",
                 "p.kc:4: a command runs one step or gives one answer"),
                (head + "  command a on_calling_thread act=close act=minimize\n",
                 "p.kc:4: a command runs one step or gives one answer"),
                (head + "  command a on_calling_thread answers=granted\n",
                 "p.kc:4: answers= takes a JSON value, not granted"),
                (head + "  command a on_calling_thread answers=null runs=measure\n",
                 "p.kc:4: a command runs one step or gives one answer"),
                (head + "  command a on_calling_thread answers=null\n    rid u64 range=0..100\n"
                        "    item json late\n",
                 "p.kc:6: a command with a fixed answer has no body to judge a late parameter"),
                (head + used + "  command b on_calling_thread runs=measure\n"
                               "    label string max_bytes=line\n",
                 "p.kc:7: step 'measure' takes the parameters of plugin:window|size (none), "
                 "not label string"),
                (head + used + "  command b in_task_pool runs=measure\n",
                 "p.kc:7: step 'measure' runs on_calling_thread as plugin:window|size does, "
                 "not in_task_pool"),
                (head + used + "  command b in_task_pool waits runs=measure\n",
                 "p.kc:7: step 'measure' runs on_calling_thread as plugin:window|size does, "
                 "not in_task_pool waits"),
                (head + "  command close on_calling_thread act=close\n"
                        "  command size on_calling_thread runs=measure\n",
                 "p.kc:2: no command runs step 'act' with word 'minimize'"),
                (head + "  command close on_calling_thread act=close\n"
                        "  command m on_calling_thread act=minimize\n",
                 "p.kc:3: no command runs step 'measure'"),
                (head + "  step act open\n", "p.kc:4: duplicate step 'act' (also at p.kc:2)"),
                ("plugin window\n  step run\n", "p.kc:2: 'run' cannot name a step"),
                ("plugin window\n  step answers\n", "p.kc:2: 'answers' cannot name a step"),
                ("plugin window\n  step Act\n", "p.kc:2: expected 'step NAME [WORD ...]'"),
                ("plugin window\n  step act close close\n",
                 "p.kc:2: step 'act' lists a word twice"),
                ("plugin window\n  step act Close\n",
                 "p.kc:2: a step's word is a-z, 0-9 and _, not 'Close'"),
                # A step is its plugin's own.
                (head + used + "plugin webview\n  command close on_calling_thread act=close\n",
                 "p.kc:8: unknown option act=")]:
            with self.subTest(text=text):
                with self.assertRaisesRegex(DeclarationError, re.escape(fault)):
                    self.outputs(text)


class DesktopReference(unittest.TestCase):
    """The reference page says of each command what its reader holds it to, what it answers and
    refuses, defines every type it names, and refuses the declarations the desktop's emitter
    refuses and a handler's row that says nothing of its answer."""

    SCHEMA = ("record Point\n  x: f64\n  label: string?\n  at: Place = default\n"
              "alias Spot = Point\n"
              "tagged Place tag=kind\n  here\n  there\n    far: bool = false\n"
              "enum Mode\n  fast\n  slow\n"
              "record Unused\n  y: f64\n"
              "client drop_point no_reply\n  id: uuid\n  node_id: uuid?\n")

    def page(self, rows):
        from emit_desktop_reference import PAGE, ReferenceEmitter
        from model import Schema
        from schema_parser import parse_file
        schema = Schema()
        parse_file("shapes.ks", self.SCHEMA, schema)
        reader = Reader()
        reader.read("t.kc", rows)
        return ReferenceEmitter(reader.desktop, schema).outputs()[PAGE]

    def test_each_command_with_its_arguments_answer_and_errors(self):
        page = self.page("family f\n  command drop_it in_task_pool sends=drop_point\n"
                         '    id string max_bytes=line as_uuid="invalid id: "\n'
                         "    node_id string optional as_node_id max_bytes=line\n"
                         "family g\n  command do_other on_calling_thread unavailable\n"
                         "    b u32 range=0..100\n"
                         "  command read_state in_task_pool answers=list<Spot> "
                         "answer_max_items=12\n"
                         "    modes list<Mode> max_items=9\n"
                         '  command read_more in_task_pool answers="{at: Place, n?: u64} | null"\n'
                         "  command type_in in_task_pool body=bytes headers=korvel-session-id:uuid "
                         "answers=bytes\n    [raw_request]\n")
        sections = page[page.index("## f"):page.index("## Types")]
        self.assertEqual(sections, """## f

### `drop_it`

- `id`: `string`; a UUID (its fault answers "invalid id: ..."); one line
- `nodeId`: `string`; *optional*; a node's id; absent, null or "" is none; one line

Answers null once the node's request `drop_point` is queued.

Errors: "invalid args `KEY` for command `drop_it`: ..." for an argument outside its form; "not connected to daemon" without a node.

## g

### `do_other`

- `b`: `u32`; at least 0; at most 100

Answers no value: its answer is the error "do_other is not available in this build", once its arguments are read.

Errors: "invalid args `KEY` for command `do_other`: ..." for an argument outside its form.

### `read_more`

- no arguments

Answers {`at`: [`Place`](#type-place), `n` (*optional*): `u64`} or null.

Errors: its handler's own refusal, a sentence that names the fault.

### `read_state`

- `modes`: `list<Mode>` ([`Mode`](#type-mode)); at most 9 items

Answers `list<Spot>` ([`Spot`](#type-spot)); its list holds at most 12 items.

Errors: "invalid args `KEY` for command `read_state`: ..." for an argument outside its form; its handler's own refusal, a sentence that names the fault.

### `type_in`

- header `korvel-session-id`: `uuid`, as `"headers":{"korvel-session-id":"..."}`
- body: bytes, as `"args"` (a JSON array of bytes) or `"body_base64"`

Answers bytes, as `"ok_base64"` (their Base64) in place of `"ok"`.

Errors: its handler's own refusal, a sentence that names the fault.

""")

    def test_every_type_named_is_defined_with_the_types_it_names(self):
        page = self.page("family g\n  command read_state in_task_pool answers=list<Spot> "
                         "answer_max_items=12\n"
                         "    modes list<Mode> max_items=9\n")
        self.assertEqual(page[page.index("## Types"):], """## Types

The named types of the arguments and answers above, and the types they name.

### Type `Mode`

One of the texts "fast", "slow".

### Type `Place`

An object whose `kind` names its kind:

- `"here"`: no other keys
- `"there"`: `far`: `bool`; absent: false

### Type `Point`

An object with the keys:

- `x`: `f64`
- `label`: `string`; *optional* (absent or null: none)
- `at`: [`Place`](#type-place); absent: its type's empty value

### Type `Spot`

Another name of [`Point`](#type-point).
""")

    def test_declarations_the_page_cannot_be_written_from(self):
        cases = [
            ("family f\n  command do_thing in_task_pool answers=null\n"
             "    a string max_bytes=line\n  command do_thing on_calling_thread answers=null\n",
             "t.kc:4: duplicate command 'do_thing'"),
            # Every command with a handler says what it answers.
            ("family f\n  command read_state in_task_pool\n",
             "t.kc:2: 'read_state' has a handler and says nothing of its answer"),
            ("family f\n  command read_state in_task_pool answers=list<Nowhere> "
             "answer_max_items=3\n",
             "t.kc:2: unknown type 'Nowhere'"),
            ('family f\n  command read_state in_task_pool answers="{a: u8, a: u8}"\n',
             "key 'a' given twice"),
            ('family f\n  command read_state in_task_pool answers="{a: u8"\n',
             "it ends too soon"),
            ("family f\n  command drop_it in_task_pool sends=drop_point answers=null\n"
             "    id string max_bytes=line\n",
             "t.kc:2: answers= is the answer a handler writes"),
            # What a handler handed the raw request reads there is said, and only there.
            ("family f\n  command type_in in_task_pool answers=null\n    [raw_request]\n",
             "t.kc:2: a command handed the raw request says what it reads there"),
            ("family f\n  command read_state in_task_pool body=bytes answers=null\n",
             "t.kc:2: a command handed the raw request says what it reads there"),
            ("family f\n  command type_in in_task_pool body=bytes headers=korvel-session-id "
             "answers=null\n    [raw_request]\n",
             "t.kc:2: headers= names each header with the type of its text"),
        ]
        for rows, fault in cases:
            with self.subTest(rows=rows):
                with self.assertRaisesRegex(DeclarationError, re.escape(fault)):
                    self.page(rows)


class ThinSenders(unittest.TestCase):
    """A command declared with the request it sends gets its body from the declaration."""

    SCHEMA = ("record Point\n  x: f64\n"
              "client drop_point no_reply\n  id: uuid\n  note: string? omit_none\n"
              "  node_id: uuid?\n"
              "  at: Point\n  tries: u32 = 3\n")

    def outputs(self, rows):
        from emit_desktop_commands import DesktopEmitter
        from model import Schema
        from schema_parser import parse_file
        schema = Schema()
        parse_file("shapes.ks", self.SCHEMA, schema)
        reader = Reader()
        reader.read("t.kc", "family f\n  command drop_it in_task_pool sends=drop_point\n" + rows)
        return DesktopEmitter(reader.desktop, "f", schema).outputs()

    def test_a_sender_waits_for_room_to_send_in_the_waiting_lane(self):
        source = self.outputs('    id string max_bytes=line as_uuid="invalid id: "\n'
                              '    at Point\n')["app/commands/gen/f_commands.cpp"]
        row = next(line for line in source.splitlines() if '{"drop_it", ' in line)
        self.assertIn("CommandLane::Waiting", row)

    def test_the_arguments_fill_the_request_in_their_order(self):
        files = self.outputs('    id string max_bytes=line as_uuid="invalid id: "\n    at Point\n'
                             "    note string max_bytes=line optional\n"
                             "    node_id string max_bytes=line optional as_node_id\n"
                             "    tries u32 range=0..100 optional\n")
        header, source = files["app/commands/gen/f_commands.h"], files["app/commands/gen/f_commands.cpp"]
        self.assertNotIn("DropItArgs& args", header)  # no handler to write
        body = source[source.index("invoke_drop_it("):]
        body = body[:body.index("\n}\n")]
        steps = ['read_drop_it_args', 'parse_labelled_uuid(args->id, "invalid id: ")',
                 "request.at = std::move(args->at);", "request.note = std::move(args->note);",
                 "parse_optional_node_id(args->node_id)",
                 "if (args->tries) request.tries = std::move(*args->tries);",
                 "app::send_request(context, proto::ClientMessage{std::move(request)})"]
        positions = [body.index(step) for step in steps]
        self.assertEqual(positions, sorted(positions))

    def test_faults_are_refused_at_their_line(self):
        cases = [('    id string max_bytes=line as_uuid="x"\n    at Point\n'
                  '    colour string max_bytes=line\n',
                  "t.kc:5: request 'drop_point' has no field 'colour'"),
                 ('    id string max_bytes=line as_uuid="x"\n    at Point optional\n',
                  "t.kc:4: field 'at' of 'drop_point' must be given"),
                 ('    id string max_bytes=line as_uuid="x"\n',
                  "t.kc:2: field 'at' of 'drop_point' is filled by no parameter"),
                 ('    id string max_bytes=line as_uuid="x"\n    at string max_bytes=line\n',
                  "t.kc:4: field 'at' of 'drop_point' is Point, not string"),
                 ("    id u32 range=0..100 as_uuid=\"x\"\n",
                  "t.kc:3: as_uuid, as_node_id and nonblank take a string")]
        for rows, message in cases:
            with self.subTest(rows=rows):
                with self.assertRaises(DeclarationError) as caught:
                    self.outputs(rows)
                self.assertIn(message, str(caught.exception))
        # A plain uuid parameter fills a uuid field.
        self.outputs("    id uuid\n    at Point\n")

    def test_an_unknown_request_or_an_unavailable_sender(self):
        from emit_desktop_commands import DesktopEmitter
        reader = Reader()
        reader.read("t.kc", "family f\n  command drop_it in_task_pool sends=drop_pointe\n")
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: unknown request 'drop_pointe'"):
            DesktopEmitter(reader.desktop, "f").outputs()
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: a command that sends a request"):
            Reader().read("t.kc", "family f\n  command drop_it in_task_pool unavailable sends=x\n")


class SenderRules(unittest.TestCase):
    """The rules a thin sender's row gives for turning its texts into what the request holds."""

    SCHEMA = ("client mark_it no_reply\n  item_id: uuid\n  seen_at: timestamp\n"
              "  part_ids: list<uuid>\n"
              "  owner_id: uuid?\n  user: string?\n  lines: u64?\n  count: u32\n")

    def outputs(self, options, rows):
        from emit_desktop_commands import DesktopEmitter
        from model import Schema
        from schema_parser import parse_file
        schema = Schema()
        parse_file("shapes.ks", self.SCHEMA, schema)
        reader = Reader()
        reader.read("t.kc", "family f\n"
                            f"  command mark_thing in_task_pool sends=mark_it{options}\n" + rows)
        source = DesktopEmitter(reader.desktop, "f", schema).outputs()["app/commands/gen/f_commands.cpp"]
        body = source[source.index("invoke_mark_thing("):]
        return body[:body.index("\n}\n")]

    ROWS = ('    item string max_bytes=line as_uuid="invalid item: " to=item_id\n'
            '    seen_at string max_bytes=line as_timestamp="invalid time: "\n'
            '    part_ids list<string> max_bytes=line max_items=100 as_uuid="invalid part: "\n'
            '    owner_id string max_bytes=line optional as_uuid="" empty_none\n'
            "    user string max_bytes=line optional empty_none\n"
            "    lines u32 range=0..100 optional\n    count u32 range=0..100\n")

    def test_checks_come_in_the_declared_order(self):
        body = self.outputs(" checks=part_ids,seen_at", self.ROWS)
        steps = ['app::parse_labelled_uuids(args->part_ids, "invalid part: ")',
                 "json::parse_timestamp(args->seen_at)",
                 '"invalid time: " + seen_at.error().full_text()',
                 'app::parse_labelled_uuid(args->item, "invalid item: ")',
                 "request.item_id = *item;",
                 "if (args->owner_id && !args->owner_id->empty()) {",
                 'app::parse_labelled_uuid(*args->owner_id, "")',
                 "if (args->user && !args->user->empty()) request.user = std::move(*args->user);",
                 "request.lines = std::move(args->lines);",
                 "app::send_request(context, proto::ClientMessage{std::move(request)})"]
        positions = [body.index(step) for step in steps]
        self.assertEqual(positions, sorted(positions))
        # Without checks= every text is checked in the parameters' order.
        body = self.outputs("", self.ROWS)
        self.assertLess(body.index("parse_labelled_uuid(args->item"),
                        body.index("parse_timestamp(args->seen_at)"))

    def test_faults_are_refused_at_their_line(self):
        base = self.ROWS.split("\n")
        cases = [(" checks=nothing", self.ROWS, "t.kc:2: checks= names no parameter 'nothing'"),
                 ("", self.ROWS.replace(" to=item_id", ""),
                  "t.kc:3: request 'mark_it' has no field 'item'"),
                 ("", self.ROWS.replace("lines u32", "lines u64").replace("count u32", "count u64"),
                  "t.kc:9: field 'count' of 'mark_it' is u32, not u64"),
                 ("", self.ROWS.replace('seen_at string max_bytes=line as_timestamp',
                                                   'seen_at u32 as_timestamp'),
                  "t.kc:4: as_timestamp takes a string parameter"),
                 ("", self.ROWS.replace("user string max_bytes=line optional empty_none",
                                        "user string max_bytes=line empty_none"),
                  "t.kc:7: empty_none is for an optional text"),
                 ("", "\n".join(base[:1]) + "\n", "t.kc:2: field 'seen_at' of 'mark_it' is filled")]
        for options, rows, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(DeclarationError) as caught:
                    self.outputs(options, rows)
                self.assertIn(message, str(caught.exception))
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: checks= is for a command that sends"):
            Reader().read("t.kc", "family f\n  command do_thing in_task_pool checks=a\n"
                                  "    a string max_bytes=line\n")
        with self.assertRaisesRegex(DeclarationError, "t.kc:3: to=, spread= and as_timestamp= "
                                    "are for"):
            Reader().read("t.kc", "family f\n  command do_thing in_task_pool\n"
                                  "    a string max_bytes=line to=b\n")

    def test_a_record_spreads_its_members_over_the_request(self):
        self.SCHEMA = ("record Box\n  seen_at: timestamp\n  lines: u64?\n  colour: string\n"
                       + SenderRules.SCHEMA)
        rows = ('    item string max_bytes=line as_uuid="" to=item_id\n'
                '    box Box spread=seen_at,lines\n'
                '    part_ids list<string> max_bytes=line max_items=100 as_uuid=""\n'
                '    count u32 range=0..100\n')
        body = self.outputs("", rows)
        for step in ("request.seen_at = std::move(args->box.seen_at);",
                     "request.lines = std::move(args->box.lines);"):
            self.assertIn(step, body)
        self.assertNotIn("colour", body)
        for spread, message in (("colour", "'colour' is no member of Box and field of 'mark_it'"),
                                ("lines", "field 'seen_at' of 'mark_it' is filled by no")):
            with self.subTest(spread=spread):
                with self.assertRaisesRegex(DeclarationError, message):
                    self.outputs("", rows.replace("seen_at,lines", spread))


class LoggedAndMappedSenders(unittest.TestCase):
    """The row words of a thin sender that log its call, bound a number, read a word as an enum
    member and give a field a fixed variant."""

    SCHEMA = ("enum Way\n  pull\n  push\n"
              "tagged Holder tag=kind\n  person\n    id: uuid\n  owner\n"
              "client tidy_it no_reply\n  item_id: uuid\n  name: string\n  way: Way\n"
              "  by: Holder\n"
              "  limit: u32\n  note: string?\n")
    ROWS = ('    item_id string max_bytes=line as_uuid=""\n    name string max_bytes=line\n'
            '    way string max_bytes=line as_enum="invalid way: "\n'
            '    limit u32 optional default=50 clamp=0..100\n'
            "    note string max_bytes=line optional\n")

    def outputs(self, options, rows=ROWS):
        from emit_desktop_commands import DesktopEmitter
        from model import Schema
        from schema_parser import parse_file
        schema = Schema()
        parse_file("shapes.ks", self.SCHEMA, schema)
        reader = Reader()
        reader.read("t.kc", "family tidy\n"
                            f"  command tidy_thing in_task_pool sends=tidy_it{options}\n" +
                    rows)
        source = DesktopEmitter(reader.desktop, "tidy", schema).outputs()[
            "app/commands/gen/tidy_commands.cpp"]
        body = source[source.index("invoke_tidy_thing("):]
        return source, body[:body.index("\n}\n")]

    def test_the_log_line_comes_before_every_check(self):
        source, body = self.outputs(" logs=item_id,name sets=by:owner")
        self.assertIn('#include "app/log/app_log.h"', source)
        steps = ['context.log.log(app::LogLevel::info, "korvel_app_lib::commands::tidy", '
                 '"tidy_thing", {{"item_id", args->item_id}, {"name", args->name}});',
                 'app::parse_labelled_uuid(args->item_id, "")', "app::send_request("]
        positions = [body.index(step) for step in steps]
        self.assertEqual(positions, sorted(positions))
        _, body = self.outputs(" logs=note,limit sets=by:owner")
        self.assertIn('"tidy_thing", {{"note", args->note.value_or("none")}, {"limit", args->limit '
                      '? std::to_string(*args->limit) : std::string("none")}});', body)
        _, body = self.outputs(" logs=limit sets=by:owner",
                               self.ROWS.replace("limit u32 optional default=50", "limit u32"))
        self.assertIn('{{"limit", std::to_string(args->limit)}}', body)
        _, body = self.outputs(" logs sets=by:owner")
        self.assertIn('context.log.log(app::LogLevel::info, "korvel_app_lib::commands::tidy", '
                      '"tidy_thing");', body)
        source, body = self.outputs(" sets=by:owner")
        self.assertNotIn("context.log", body)
        self.assertNotIn("app_log.h", source)

    def test_a_number_takes_its_default_and_is_bounded(self):
        source, body = self.outputs(" sets=by:owner")
        self.assertIn("#include <algorithm>", source)
        self.assertIn("request.limit = std::clamp<std::uint32_t>(args->limit.value_or(50), 0, 100);",
                      body)
        _, body = self.outputs(" sets=by:owner",
                               self.ROWS.replace(" clamp=0..100", " range=0..100"))
        self.assertIn("request.limit = args->limit.value_or(50);", body)

    def test_a_word_names_an_enum_member_by_its_exact_key(self):
        _, body = self.outputs(" sets=by:owner")
        for step in ('if (args->way == "pull") {', "request.way = proto::Way::Pull;",
                     '} else if (args->way == "push") {', "request.way = proto::Way::Push;",
                     'return app::Answer::error("invalid way: " + args->way);'):
            self.assertIn(step, body)

    def test_a_field_gets_its_fixed_variant(self):
        _, body = self.outputs(" sets=by:owner")
        self.assertIn("request.by = proto::Holder{proto::Holder::Owner{}};", body)

    def test_faults_are_refused_at_their_line(self):
        owner = " sets=by:owner"
        cases = [(" logs=nothing" + owner, self.ROWS, "t.kc:2: logs= names no parameter 'nothing'"),
                 (" logs=name" + owner,
                  self.ROWS.replace("name string max_bytes=line", "name bool"),
                  "t.kc:4: a logged parameter is a string or an unsigned number"),
                 (" logs=name,", self.ROWS, "t.kc:2: expected 'logs' or 'logs=a,b'"),
                 ("", self.ROWS, "t.kc:2: field 'by' of 'tidy_it' is filled by no parameter"),
                 (" sets=by:person", self.ROWS, "t.kc:2: Holder has no variant 'person' without"),
                 (" sets=name:owner", self.ROWS, "t.kc:2: sets= names no tagged enum field"),
                 (" sets=by", self.ROWS, "t.kc:2: expected 'sets=FIELD:VARIANT'"),
                 (owner, self.ROWS.replace("default=50 ", ""),
                  "t.kc:6: field 'limit' of 'tidy_it' must be given"),
                 (owner, self.ROWS.replace("default=50", "default=500"),
                  "t.kc:6: default= lies outside clamp="),
                 (owner, self.ROWS.replace("clamp=0..100", "clamp=9..1"),
                  "t.kc:6: clamp= takes LOW..HIGH"),
                 (owner, self.ROWS.replace("limit u32", "limit string"),
                  "t.kc:6: default= and clamp= take an unsigned parameter"),
                 (owner, self.ROWS.replace("limit u32 optional", "limit u32"),
                  "t.kc:6: default= is for an optional parameter"),
                 (owner, self.ROWS.replace('name string max_bytes=line\n',
                                           'name string max_bytes=line as_enum="x"\n'),
                  "t.kc:4: as_enum= fills a field of a unit enum, not string"),
                 (owner, self.ROWS.replace('way string max_bytes=line as_enum',
                                           'way string max_bytes=line optional as_enum'),
                  "t.kc:5: as_enum= takes a required string parameter")]
        for options, rows, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(DeclarationError) as caught:
                    self.outputs(options, rows)
                self.assertIn(message, str(caught.exception))
        for row, message in (("  command do_thing in_task_pool logs\n    a string max_bytes=line\n",
                              "t.kc:2: logs is for a command that sends"),
                             ("  command do_thing in_task_pool sets=a:b\n"
                              "    a string max_bytes=line\n",
                              "t.kc:2: sets= is for a command that sends"),
                             ("  command do_thing in_task_pool\n"
                              "    a u32 range=0..100 optional default=1\n",
                              "t.kc:3: as_enum=, default= and clamp= are for a command that")):
            with self.subTest(message=message):
                with self.assertRaisesRegex(DeclarationError, message):
                    Reader().read("t.kc", "family f\n" + row)


class SharedValueRules(unittest.TestCase):
    """A tool's property and a desktop parameter read their shared words by the same rules."""

    def test_a_clamp_runs_from_low_to_high_on_either_surface(self):
        for text in ('tool korvel_x scope=agent\n  n u64 clamp=9..1\n',
                     "family f\n  command do_thing in_task_pool sends=x\n"
                     "    n u64 optional clamp=9..1\n"):
            with self.subTest(text=text):
                with self.assertRaisesRegex(DeclarationError, r"t.kc:\d: clamp= takes LOW..HIGH"):
                    Reader().read("t.kc", text)
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent\n  n u64 clamp=1..9\n'
                            "family f\n  command do_thing in_task_pool sends=x\n"
                            "    n u64 optional default=2 clamp=1..9\n")
        self.assertEqual(reader.tools.tools[0].properties[0].clamp, (1, 9))
        self.assertEqual(reader.desktop.commands[0].params[0].clamp, (1, 9))
        self.assertEqual(reader.desktop.commands[0].params[0].default, "2")

    def test_a_value_is_judged_after_it_is_trimmed_or_clamped(self):
        # A padded text within its limit once trimmed is taken; a number beyond its clamp is
        # brought in before its bounds are judged.
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n'
                            "  s string trim max_bytes=4\n"
                            "  n u64 clamp=1..9 maximum=5 out_of_range=\"n is at most 5\"\n")
        cpp = ToolEmitter(reader.tools, "t").outputs()["client/mcp/gen/t_tools.cpp"]
        checks = {name: cpp[cpp.index(f"check_korvel_x_{name}(std::optional"):] for name in "sn"}
        order = [("s", "trim_white_space(*value)", 'if (value->size() > 4) return ToolArgError'
                  '{"s is longer than 4 bytes"};'),
                 ("n", "std::clamp<std::uint64_t>(*value, 1, 9);",
                  'if (*value > 5) return ToolArgError{"n is at most 5"};')]
        for name, first, then in order:
            with self.subTest(name=name):
                body = checks[name][:checks[name].index("\n}\n")]
                self.assertIn(first, body)
                self.assertIn(then, body)
                self.assertLess(body.index(first), body.index(then))


class ParameterTypes(unittest.TestCase):
    """Tool and desktop parameters take the schema's types, checked where they are declared."""

    SCHEMA = "record Point\n  x: f64\nenum Mode\n  fast\n  slow\n"

    def schema(self):
        from model import Schema
        from schema_parser import parse_file
        schema = Schema()
        parse_file("shapes.ks", self.SCHEMA, schema)
        return schema

    def desktop(self, rows):
        from emit_desktop_commands import DesktopEmitter
        reader = Reader()
        reader.read("t.kc", "family f\n  command do_thing in_task_pool\n" + rows)
        return DesktopEmitter(reader.desktop, "f", self.schema()).outputs()

    def tools(self, rows):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", 'tool korvel_x scope=agent description="X"\n' + rows)
        return ToolEmitter(reader.tools, "t", self.schema()).outputs()

    def test_declared_types_and_containers_become_fields(self):
        header = self.desktop("    p Point\n    ps list<Point> max_items=9 optional\n"
                              "    m map<Mode> max_items=9\n"
                              "    bytes list<u8> max_items=9\n    w u16 range=0..100\n")[
            "app/commands/gen/f_commands.h"]
        for text in ('#include "protocol/shapes.h"', "  ::korvel::proto::Point p;",
                     "  std::optional<std::vector<::korvel::proto::Point>> ps;",
                     "  ::korvel::codec::StringMap<::korvel::proto::Mode> m;",
                     "  std::vector<std::uint8_t> bytes;", "  std::uint16_t w;"):
            self.assertIn(text, header)

    def test_the_tool_listing_shows_each_types_json_type(self):
        listing = self.tools("  p Point\n  ps list<Point> max_items=9\n  m Mode\n  n i32\n"
                             "  f f32\n")
        cpp = listing["client/mcp/gen/t_tools.cpp"]
        for text in ('\\"p\\":{\\"type\\":\\"object\\"}',
                     '\\"ps\\":{\\"items\\":{\\"type\\":\\"object\\"},'
                     '\\"maxItems\\":9,\\"type\\":\\"array\\"}',
                     '\\"m\\":{\\"type\\":\\"string\\"}',
                     '\\"n\\":{\\"type\\":\\"integer\\"}',
                     '\\"f\\":{\\"type\\":\\"number\\"}'):
            self.assertIn(text, cpp)
        self.assertIn('"n must be an integer"', cpp)

    def test_a_list_of_records_and_a_map_of_modes_list_their_shapes(self):
        cpp = self.tools("  checks list<json> max_items=9\n    text string required\n"
                         "    ids list<u64> max_items=5\n"
                         "  modes map<string> max_items=9 enum=on,off\n")
        cpp = cpp["client/mcp/gen/t_tools.cpp"]
        self.assertIn('\\"checks\\":{\\"items\\":{\\"properties\\":{\\"ids\\":'
                      '{\\"items\\":{\\"type\\":\\"integer\\"},\\"maxItems\\":5,'
                      '\\"type\\":\\"array\\"},'
                      '\\"text\\":{\\"type\\":\\"string\\"}},\\"required\\":[\\"text\\"],'
                      '\\"type\\":\\"object\\"},\\"maxItems\\":9,\\"type\\":\\"array\\"}', cpp)
        self.assertIn('\\"modes\\":{\\"additionalProperties\\":{\\"enum\\":[\\"on\\",'
                      '\\"off\\"],\\"type\\":\\"string\\"},\\"maxProperties\\":9,'
                      '\\"type\\":\\"object\\"}', cpp)
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: only a list property has member"):
            self.tools("  one string\n    text string\n")

    def test_types_the_schema_does_not_declare_are_refused_at_their_line(self):
        cases = [("    p Pointe\n", "t.kc:3: unknown type 'Pointe' in 'Pointe'"),
                 ("    p list<Pointe> max_items=9\n",
                  "t.kc:3: unknown type 'Pointe' in 'list<Pointe>'"),
                 ("    p box<Point>\n", "t.kc:3: 'box<...>' is no parameter type")]
        for row, message in cases:
            with self.subTest(row=row):
                with self.assertRaises(DeclarationError) as caught:
                    self.desktop(row)
                self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: unknown type 'integer'"):
            self.tools("  n integer\n")
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: clamp= is for integers"):
            self.tools("  n f64 clamp=1..2\n")


    def test_every_tool_gets_a_handler_declaration_and_a_route(self):
        out = self.tools("  s string trim\n  v json untyped required\n")
        header, cpp = out["client/mcp/gen/t_tools.h"], out["client/mcp/gen/t_tools.cpp"]
        self.assertIn("boost::asio::awaitable<Result<std::string>> run(const XArgs& args, "
                      "ToolContext& context);", header)
        self.assertIn('{"korvel_x", &route_korvel_x},', cpp)
        # A blank text counts as absent; a value of any JSON type lists no "type".
        self.assertIn("if (value->empty()) return std::optional<std::string>(std::nullopt);", cpp)
        self.assertIn('\\"v\\":{}', cpp)
        with self.assertRaisesRegex(DeclarationError, "t.kc:2: trim and nonblank are for strings"):
            self.tools("  n u64 trim\n")

    def test_a_required_value_of_another_type_fails_with_its_declared_text(self):
        cases = [("  w string required invalid=\"w must be a string\"\n",
                  'return ToolArgError{"w must be a string"};'),
                 ("  w string required\n", 'if (!value) return ToolArgError{"w is required"};')]
        for row, text in cases:
            with self.subTest(row=row):
                self.assertIn(text, self.tools(row)["client/mcp/gen/t_tools.cpp"])

    def test_a_server_lists_its_families_in_the_declared_order(self):
        from emit_agent_tools import server_outputs
        reader = Reader()
        reader.read("s.kc", "server korvel families=b,a\n")
        cpp = server_outputs(reader.servers, "korvel")["client/mcp/gen/korvel_server.cpp"]
        self.assertLess(cpp.index("b_listing()"), cpp.index("a_listing()"))
        reader.read("t.kc", "server twice families=a,a\n")
        with self.assertRaisesRegex(DeclarationError, "t.kc:1: a family is named twice"):
            server_outputs(reader.servers, "twice")

    def test_a_server_serves_the_tools_it_takes_after_its_families(self):
        from emit_agent_tools import server_outputs
        reader = Reader()
        reader.read("s.kc", "server korvel families=b,a tools=c:x,y\n")
        out = server_outputs(reader.servers, "korvel")
        cpp = out["client/mcp/gen/korvel_server.cpp"]
        self.assertIn('constexpr std::string_view kTaken[] = {\n    "x",\n    "y",\n};', cpp)
        # Listed and routed after every family, and only the tools named.
        self.assertLess(cpp.index("a_listing()"), cpp.index("c_listing()"))
        self.assertLess(cpp.index("a_routes(),"), cpp.index("c_routes()"))
        self.assertIn("if (korvel_takes_c_tool(name)) {", cpp)
        self.assertIn("bool korvel_takes_c_tool(std::string_view name);",
                      out["client/mcp/gen/korvel_server.h"])
        plain = Reader()
        plain.read("n.kc", "server n families=a\n")
        self.assertNotIn("takes", server_outputs(plain.servers, "n")["client/mcp/gen/n_server.cpp"])
        refused = [("server s families=a tools=a:x\n", "a family the server lists"),
                   ("server s families=a tools=c:x,x\n", "a tool is taken twice"),
                   ("server s families=a tools=c\n", "expected 'tools=FAMILY:a,b,...'"),
                   ("server s families=a tools=c:x,,y\n", "expected 'tools=FAMILY:a,b,...'")]
        for text, message in refused:
            with self.subTest(text=text):
                with self.assertRaisesRegex(DeclarationError, message):
                    bad = Reader()
                    bad.read("r.kc", text)
                    server_outputs(bad.servers, "s")


class ToolSteps(unittest.TestCase):
    """A tool bound to a step: the generator writes its handler, which awaits the step with the
    tool's body."""

    def outputs(self, text):
        from emit_agent_tools import ToolEmitter
        reader = Reader()
        reader.read("t.kc", text)
        return ToolEmitter(reader.tools, "t").outputs()

    def test_a_handler_awaits_its_step_with_the_body_beside_the_step(self):
        out = self.outputs('tools step=team\n'
                           'tool team_assign scope=agent body=assign\n'
                           '  prompt string late\n'
                           'tool team_status scope=agent\n'
                           'tool team_timer scope=agent step=time body=timer_status\n')
        binders = out["client/mcp/gen/t_binders.inc"]
        self.assertIn("namespace korvel::mcp::t_tools {", binders)
        for handler in ("run(const TeamAssignArgs& args, ToolContext& context) {\n"
                        "  co_return co_await on_team(context, args, &TeamCall::assign);\n}",
                        # Without body= the body is the tool's name.
                        "run(const TeamStatusArgs& args, ToolContext& context) {\n"
                        "  co_return co_await on_team(context, args, &TeamCall::team_status);\n}",
                        # A row's own step comes before its file's.
                        "run(const TeamTimerArgs& args, ToolContext& context) {\n"
                        "  co_return co_await run_time_tool(context, args, &timer_status);\n}"):
            self.assertIn(handler, binders)
        header = out["client/mcp/gen/t_tools.h"]
        self.assertIn("// The handler of team_assign, its body assign run through the step team.",
                      header)
        # The route still reads the arguments first, then runs the handler.
        self.assertIn("auto args = read_team_assign_args(context.arguments);\n"
                      "  if (!args) co_return Error{std::move(args.error().message)};\n"
                      "  co_return co_await run(*args, context);",
                      out["client/mcp/gen/t_tools.cpp"])

    def test_a_body_the_generator_declares_is_bound_in_the_generated_source(self):
        out = self.outputs('tool korvel_docs_search scope=assistant step=assistant\n'
                           '  query string required\n'
                           'tool korvel_by_hand scope=agent\n')
        header, cpp = out["client/mcp/gen/t_tools.h"], out["client/mcp/gen/t_tools.cpp"]
        self.assertIn("namespace assistant {\n\n// The body of korvel_docs_search, written by "
                      "hand.\nboost::asio::awaitable<Result<std::string>> docs_search(const "
                      "t_tools::DocsSearchArgs& args, const Endpoint& endpoint);", header)
        self.assertIn("run(const DocsSearchArgs& args, ToolContext& context) {\n"
                      "  co_return co_await assistant::docs_search(args, context.endpoint);", cpp)
        # A tool without a step keeps a handler written by hand, and nothing is bound beside a
        # step.
        self.assertIn("// The handler of korvel_by_hand, written by hand.", header)
        self.assertNotIn("run(const ByHandArgs& args, ToolContext& context) {", cpp)
        self.assertIn("// None of them does.", out["client/mcp/gen/t_binders.inc"])
        self.assertNotIn("NodeConnection", header)

    def test_a_declared_body_beside_its_step_keeps_its_namespace(self):
        out = self.outputs('tool korvel_list_agents scope=messaging step=agent_session '
                           'body=agent_messaging::list_agents\n'
                           'tool korvel_list_context scope=agent step=agent_session\n')
        header = out["client/mcp/gen/t_tools.h"]
        params = "const json::Uuid& agent, node::NodeConnection& connection);"
        self.assertIn("namespace agent_messaging {\n\n// The body of korvel_list_agents, written "
                      "by hand.\nboost::asio::awaitable<Result<std::string>> list_agents(const "
                      "t_tools::ListAgentsArgs& args, " + params, header)
        # A body without a namespace of its own is declared in korvel::mcp itself.
        plain = ("\n\n// The body of korvel_list_context, written by hand.\nboost::asio::"
                 "awaitable<Result<std::string>> list_context(const t_tools::ListContextArgs& "
                 "args, " + params + "\n\n}  // namespace korvel::mcp")
        self.assertIn(plain, header)
        self.assertGreater(header.index(plain), header.index("}  // namespace agent_messaging"))
        self.assertIn("namespace korvel::node {\nclass NodeConnection;\n}", header)
        self.assertIn("co_return co_await on_agent_session(context, args, "
                      "&agent_messaging::list_agents);", out["client/mcp/gen/t_binders.inc"])

    def test_faults_are_refused_at_their_line(self):
        cases = [
            ("tool team_x scope=agent step=tem\n",
             "t.kc:1: unknown step 'tem' (one of agent_session, assistant, connection, "
             "factory_team, named_task, team, time)"),
            ("# a family of tools\ntools step=tem\ntool team_x scope=agent\n",
             "t.kc:2: unknown step 'tem'"),
            ("tool team_x scope=agent\ntool team_y scope=agent body=y\n",
             "t.kc:2: body= needs a step, on the tool or its file"),
            ("tool team_x scope=agent step=team body=a-b\n", "t.kc:1: body= names a function"),
            ("tool team_x scope=agent step=team body=x:y\n", "t.kc:1: body= names a function"),
            ("tools step=team\ntools step=time\n",
             "t.kc:2: the tools' step is named twice (also at t.kc:1)"),
            ("tools team\n", "t.kc:1: expected 'tools step=WORD'"),
            ("tools step=team extra=1\n", "t.kc:1: unknown option"),
            ("tools step=team\n  x string\n", "t.kc:1: expected 'tools step=WORD'"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(DeclarationError) as caught:
                    self.outputs(text)
                self.assertTrue(str(caught.exception).startswith(message),
                                str(caught.exception))


class Program(unittest.TestCase):
    def test_a_fault_exits_non_zero_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "bad.kc")
            with open(path, "w") as f:
                f.write(ROOT + "command run reach=local\n  a option required default=x\n")
            run = subprocess.run([sys.executable, os.path.join(HERE, "commandgen.py"), "cli",
                                  out, path], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stderr, f"{path}:5: argument 'a' is both required and "
                                         "defaulted\n")
            self.assertFalse(os.path.exists(os.path.join(out, "client")))

class DeclaredReplies(unittest.TestCase):
    """A command that waits for a reply declares it: its tag (or that it is matched by an id),
    its limit and its texts; the wait is generated."""

    SCHEMA = ("client drop_point no_reply\n  id: uuid\n"
              "server point_dropped\n  id: uuid\n")
    WAIT = 'limit=15s timed_out="timed out waiting" closed="channel closed"'
    TEXTS = WAIT + " on_error=ignored"

    def outputs(self, rows):
        from emit_desktop_commands import DesktopEmitter
        from model import Schema
        from schema_parser import parse_file
        schema = Schema()
        parse_file("shapes.ks", self.SCHEMA, schema)
        reader = Reader()
        reader.read("t.kc", "family f\n" + rows)
        files = DesktopEmitter(reader.desktop, "f", schema).outputs()
        return files["app/commands/gen/f_commands.h"], files["app/commands/gen/f_commands.cpp"]

    def test_a_sender_waits_for_the_tag_and_answers_with_the_reply(self):
        header, source = self.outputs(
            "  command drop_it in_task_pool sends=drop_point reply=point_dropped after_send "
            + self.WAIT + " on_error=any\n    id uuid\n")
        self.assertNotIn("DropItArgs& args", header)  # no handler to write
        self.assertIn("await_drop_it_reply(app::WaitingCommand& context, "
                      "const proto::ClientMessage& request);", header)
        self.assertIn('"point_dropped", std::chrono::milliseconds(15000),', source)
        self.assertIn('"timed out waiting",\n    "channel closed",\n'
                      "    std::nullopt, app::NodeErrorRule::any, true};", source)
        self.assertIn('app::ReplyKey::tag("point_dropped")', source)
        body = source[source.index("invoke_drop_it("):]
        body = body[:body.index("\n}\n")]
        steps = ["request.id = std::move(args->id);", "await_drop_it_reply(context, ",
                 "app::Answer::error(std::move(reply).error().words)", "app::json_answer(*reply)"]
        positions = [body.index(step) for step in steps]
        self.assertEqual(positions, sorted(positions))
        self.assertNotIn("send_request", body)

    def test_a_reply_matched_by_id_takes_the_id_from_the_handler(self):
        header, source = self.outputs(
            "  command drop_it in_task_pool reply=by_id limit=250ms timed_out=\"late\" "
            "closed=\"gone\" lost=\"connection lost\" on_error=ignored\n    id uuid\n")
        self.assertIn("Answer run(const desktop::DropItArgs& args, WaitingCommand& context);",
                      header)
        self.assertIn("await_drop_it_reply(app::WaitingCommand& context, std::string key, "
                      "const proto::ClientMessage& request);", header)
        self.assertIn("const app::ReplyDeclaration& drop_it_reply();", header)
        self.assertIn('"", std::chrono::milliseconds(250),', source)
        self.assertIn('"connection lost", app::NodeErrorRule::ignored, false};', source)
        self.assertIn("app::ReplyKey::id(std::move(key))", source)

    def test_faults_are_refused_at_their_line(self):
        cases = [
            ('reply=point_dropped limit=15s timed_out="t"', "t.kc:2: a reply= needs closed="),
            ('reply=point_dropped limit=15 timed_out="t" closed="c" on_error=ignored',
             "t.kc:2: limit= is a whole number of s or ms"),
            ("reply=point_dropped " + self.WAIT + " on_error=some",
             "t.kc:2: on_error= is one of ignored, any, unnamed, unnamed_or_key"),
            # Which of the node's errors fail a wait is the row's own choice, never a default.
            ("reply=point_dropped " + self.WAIT, "t.kc:2: a reply= names which node errors fail "
             "it: on_error= one of ignored, any, unnamed, unnamed_or_key"),
            ("reply=by_id lost=\"gone\" after_send " + self.WAIT,
             "t.kc:2: a reply= names which node errors fail it"),
            ("unavailable reply=point_dropped " + self.TEXTS,
             "t.kc:2: a command that waits for a reply is available"),
            ("sends=drop_point reply=by_id " + self.TEXTS,
             "t.kc:2: a reply matched by id needs a handler"),
            ("reply=point_dropt " + self.TEXTS, "t.kc:2: unknown reply 'point_dropt'"),
            ('limit=15s timed_out="t"', "t.kc:2: limit=, timed_out=, closed=, lost=, on_error= "
             "and after_send belong to a reply="),
            ("after_send", "t.kc:2: limit=, timed_out="),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                with self.assertRaises(DeclarationError) as caught:
                    self.outputs("  command drop_it in_task_pool " + options + "\n    id uuid\n")
                self.assertIn(message, str(caught.exception))


class RepliesTakenFromTheRequest(unittest.TestCase):
    """A sender's row takes its reply from its request's declaration (reply=declared), and the
    texts its family's waits share are written once on the family's line: the wait generated is
    the one the row would give with the reply and the texts written out."""

    SCHEMA = ("client drop_point reply=point_dropped subject=id\n  id: uuid\n"
              "client ping_point no_reply\n  id: uuid\n"
              "server point_dropped\n  id: uuid\n")
    TEXTS = 'limit=15s timed_out="timed out waiting" closed="channel closed" lost="gone"'

    def outputs(self, family, rows):
        from emit_desktop_commands import DesktopEmitter
        from model import Schema
        from schema_parser import parse_file
        schema = Schema()
        parse_file("shapes.ks", self.SCHEMA, schema)
        reader = Reader()
        reader.read("t.kc", family + "\n" + rows)
        return DesktopEmitter(reader.desktop, "f", schema).outputs()

    def test_the_declared_reply_and_the_familys_texts_give_the_wait_written_out(self):
        written = self.outputs("family f", "  command drop_it in_task_pool sends=drop_point "
                               "reply=point_dropped " + self.TEXTS + " on_error=any\n"
                               "    id uuid\n")
        taken = self.outputs("family f " + self.TEXTS, "  command drop_it in_task_pool "
                             "sends=drop_point reply=declared on_error=any\n    id uuid\n")
        self.assertEqual(written, taken)

    def test_a_rows_own_text_wins_over_its_familys(self):
        own = self.outputs("family f " + self.TEXTS, "  command drop_it in_task_pool "
                           'sends=drop_point reply=declared timed_out="late" on_error=ignored\n'
                           "    id uuid\n")
        source = own["app/commands/gen/f_commands.cpp"]
        self.assertIn('"late",\n    "channel closed",\n    "gone"', source)

    def test_a_family_text_reaches_no_row_that_does_not_wait(self):
        quiet = self.outputs("family f " + self.TEXTS, "  command drop_it in_task_pool "
                             "sends=drop_point\n    id uuid\n")
        self.assertNotIn("await_drop_it_reply", quiet["app/commands/gen/f_commands.h"])

    def test_faults_are_refused_at_their_line(self):
        cases = [
            ("sends=ping_point reply=declared on_error=ignored",
             "t.kc:2: reply=declared, but 'ping_point' declares no reply in the schema"),
            ("reply=declared on_error=ignored",
             "t.kc:2: reply=declared is the reply its sends= request declares"),
            # The family's line gives its rows their texts, not their rule for the node's errors.
            ("sends=drop_point reply=declared",
             "t.kc:2: a reply= names which node errors fail it"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                with self.assertRaises(DeclarationError) as caught:
                    self.outputs("family f " + self.TEXTS,
                                 "  command drop_it in_task_pool " + options + "\n    id uuid\n")
                self.assertIn(message, str(caught.exception))


class RepliesTheRequestsDeclare(DeclaredReplies):
    """Where the requests of the schema name their replies, a sender fills the id that pairs
    them, waits for the typed reply and answers with the fields the request declares."""

    SCHEMA = ("record Point\n  id: uuid\n  name: string\n"
              "client ask_point reply=point_told by=request_id refused=point_refused "
              "answer=point.id,count\n  request_id: string\n  id: uuid\n"
              "client list_points reply=point_list answer=points subject=none:singleton\n"
              "client drop_point reply=point_dropped,point_unknown by=id\n  id: uuid\n"
              "server point_told\n  request_id: string\n  point: Point\n  count: u32\n"
              "server point_refused\n  request_id: string\n  message: string\n"
              "server point_list\n  points: list<Point>\n"
              "server point_dropped\n  id: uuid\n"
              "server point_unknown\n  id: uuid\n"
              "server point_gone\n  id: uuid\n")

    @staticmethod
    def body(source, name):
        body = source[source.index(f"invoke_{name}("):]
        return body[:body.index("\n}\n")]

    def test_a_sender_fills_the_id_and_answers_with_the_declared_fields(self):
        header, source = self.outputs(
            "  command ask_them in_task_pool sends=ask_point reply=point_told " + self.TEXTS
            + "\n    id uuid\n")
        self.assertIn("Result<proto::ServerMessage::PointTold, app::ReplyError> await_ask_them_reply("
                      "app::WaitingCommand& context, std::string key, const proto::ClientMessage&"
                      " request);", header)
        body = self.body(source, "ask_them")
        steps = ["request.id = std::move(args->id);",
                 "std::string key = app::fresh_request_id(request);",
                 "await_ask_them_reply(context, std::move(key), ",
                 'answer.insert("id", app::reply_value(reply->point.id));',
                 'answer.insert("count", app::reply_value(reply->count));',
                 "return app::json_answer(json::Value(std::move(answer)));"]
        positions = [body.index(step) for step in steps]
        self.assertEqual(positions, sorted(positions))
        # Paired by id: the declaration names no tag, and the wait ends with the typed reply.
        self.assertIn('    "", std::chrono::milliseconds(15000),', source)
        self.assertIn("app::declared_reply_as<proto::ServerMessage::PointTold>(", source)

    def test_the_shapes_of_an_answer(self):
        cases = [
            ("sends=list_points reply=point_list",
             "return app::json_answer(app::reply_value(reply->points));"),
            ("sends=list_points reply=point_list record_order",
             "return app::Answer::json_text(codec::to_json_text(reply->points));"),
            ("sends=ask_point reply=point_told record_order",
             'std::string answer = "{\\"id\\":";\n'
             "  answer += codec::to_json_text(reply->point.id);\n"
             '  answer += ",\\"count\\":";\n'
             "  answer += codec::to_json_text(reply->count);\n"
             '  return app::Answer::json_text(std::move(answer) + "}");'),
            # No answer= fields: null once the reply came; a request with two replies waits
            # for the envelope, found by the UUID's text.
            ("sends=drop_point reply=point_dropped", "return app::Answer::null();"),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                params = "\n    id uuid\n" if "list_points" not in options else "\n"
                header, source = self.outputs("  command ask_them in_task_pool " + options + " "
                                              + self.TEXTS + params)
                self.assertIn(expected, self.body(source, "ask_them"))
        header, source = self.outputs("  command ask_them in_task_pool sends=drop_point "
                                      "reply=point_dropped " + self.TEXTS + "\n    id uuid\n")
        self.assertIn("Result<proto::ServerMessage, app::ReplyError> await_ask_them_reply(", header)
        self.assertIn("std::string key = json::to_string(request.id);", source)

    def test_replies_the_requests_do_not_declare_are_refused(self):
        cases = [
            ("reply=point_gone", "t.kc:2: 'point_gone' answers no request: the request names it "
             "with reply= in the schema"),
            ("sends=drop_point reply=point_told",
             "t.kc:2: 'point_told' is no answer of 'drop_point'"),
            ("reply=point_refused", "t.kc:2: 'point_refused' refuses a request; reply= names the "
             "reply"),
            ("sends=drop_point reply=point_dropped record_order",
             "t.kc:2: record_order writes the fields of an answer="),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                with self.assertRaises(DeclarationError) as caught:
                    self.outputs("  command ask_them in_task_pool " + options + " " + self.TEXTS
                                 + "\n    id uuid\n")
                self.assertIn(message, str(caught.exception))

    # The cases of the schema without declared replies do not apply here.
    test_a_sender_waits_for_the_tag_and_answers_with_the_reply = None
    test_a_reply_matched_by_id_takes_the_id_from_the_handler = None
    test_faults_are_refused_at_their_line = None


if __name__ == "__main__":
    unittest.main()
