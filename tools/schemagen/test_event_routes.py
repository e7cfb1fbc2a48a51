"""The route compiler: the router it makes of node-message routes, and the faults it stops the
build for."""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

from command_parser import DeclarationError
from eventgen import NAMES_HEADER, ROUTES_HEADER, ROUTES_SOURCE, outputs

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

SCHEMA = """server pong
server note_saved
  path: string
  data: bytes64?
server note_error
  message: string
  path: string? omit_none
server auth_result
  ok: bool
"""

ROUTES = """event pong korvel:pong
body note_saved remember_note emits=korvel:note-kept
event note_saved korvel:note-saved binary set=kind:text
event note_error korvel:note-error null=path false=retry empty=tags profile
event note_error korvel:problem drop=message
ignore auth_result quiet "the handshake reads it"
"""


class Files:
    """A schema and route files in a temporary folder, compiled."""

    def __init__(self, schema, routes):
        self.dir = tempfile.TemporaryDirectory()
        self.paths = []
        for name, text in [("schema.ks", schema)] + list(routes.items()):
            path = os.path.join(self.dir.name, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            self.paths.append(path)

    def compile(self):
        return outputs(sorted(self.paths))

    def fault(self):
        try:
            self.compile()
        except DeclarationError as e:
            return str(e).replace(self.dir.name + os.sep, "")
        return None


def fault(routes, schema=SCHEMA):
    files = Files(schema, {"t.ke": routes})
    message = files.fault()
    files.dir.cleanup()
    return message


class RouteFaults(unittest.TestCase):
    def test_faults_name_the_tag_and_the_line(self):
        cases = [
            # A message of the schema that no row names.
            (ROUTES.replace("event pong korvel:pong\n", ""),
             "node message 'pong' is neither routed nor ignored"),
            # A row naming a tag the schema lacks, as a misspelt tag would.
            (ROUTES + "event note_saveed korvel:note-saved\n",
             "t.ke:7: 'note_saveed' is not a node message"),
            (ROUTES + "ignore pong \"twice\"\n",
             "t.ke:7: 'pong' is ignored and routed too (first at"),
            (ROUTES.replace("korvel:pong", "korvel:Pong"),
             "t.ke:1: 'korvel:Pong' is not an event name"),
            (ROUTES.replace("korvel:pong", "pong"), "t.ke:1: 'pong' is not an event name"),
            (ROUTES.replace("korvel:pong", "korvel:pong fills=x"), "t.ke:1: unknown option fills="),
            (ROUTES.replace("korvel:pong", "korvel:pong wire null=x"),
             "t.ke:1: a wire payload takes no other option"),
            (ROUTES.replace("korvel:pong", "korvel:pong with=x"), "t.ke:1: with= goes with from="),
            (ROUTES.replace("korvel:pong", "korvel:pong set=x"), "t.ke:1: set= takes KEY:VALUE"),
            (ROUTES.replace("korvel:pong", "korvel:pong null=a-b"),
             "t.ke:1: null= names 'a-b', not a key"),
            (ROUTES.replace('quiet "the handshake reads it"', "quiet"),
             "t.ke:6: an ignore row gives its reason as one text"),
            (ROUTES + "route pong korvel:pong\n",
             "t.ke:7: expected 'event', 'body' or 'ignore' and a tag"),
            (ROUTES.replace("emits=korvel:note-kept", "emits=note-kept"),
             "t.ke:2: 'note-kept' is not an event name"),
            (ROUTES.replace("korvel:pong", "korvel:pong wire background=x"),
             "t.ke:1: a wire payload takes no other option"),
            (ROUTES.replace("korvel:pong", "korvel:pong background=a-b"),
             "t.ke:1: background= names 'a-b', not a key"),
            # A list a node's messages grow states its cap: there is no default.
            (ROUTES + 'list notes grown_by=note_saved "the notes kept"\n',
             "t.ke:7: list 'notes' states no cap= (a cap has no default)"),
            (ROUTES + 'list notes cap=0 grown_by=note_saved "the notes kept"\n',
             "t.ke:7: cap= takes a whole number of entries, at least 1"),
            (ROUTES + 'list notes cap=many grown_by=note_saved "the notes kept"\n',
             "t.ke:7: cap= takes a whole number of entries, at least 1"),
            (ROUTES + 'list notes cap=10 "the notes kept"\n',
             "t.ke:7: list 'notes' names no grown_by= messages"),
            (ROUTES + 'list notes cap=10 grown_by=note_saveed "the notes kept"\n',
             "t.ke:7: 'note_saveed' is not a node message"),
            (ROUTES + 'list notes cap=10 grown_by=note_saved\n',
             "t.ke:7: a list row says what it holds in one text"),
            (ROUTES + 'list notes cap=10 grown_by=note_saved "a"\n'
             'list notes cap=10 grown_by=pong "b"\n',
             "t.ke:8: list 'notes' declared twice (first at"),
        ]
        for routes, expected in cases:
            with self.subTest(expected=expected):
                got = fault(routes)
                self.assertIsNotNone(got, "compiled without a fault")
                self.assertTrue(got.startswith(expected) or expected in got, got)

    def test_nothing_is_written_when_a_route_is_faulty(self):
        with tempfile.TemporaryDirectory() as out:
            files = Files(SCHEMA, {"t.ke": ROUTES.replace("event pong korvel:pong\n", "")})
            done = subprocess.run(
                [sys.executable, os.path.join(HERE, "eventgen.py"), out] + files.paths,
                capture_output=True, text=True)
            files.dir.cleanup()
            self.assertEqual(done.returncode, 1)
            self.assertIn("node message 'pong' is neither routed nor ignored", done.stderr)
            self.assertEqual(os.listdir(out), [])


class GrownLists(unittest.TestCase):
    def test_each_list_is_a_constant_of_its_cap_beside_the_bodies(self):
        routes = (ROUTES + 'list notes cap=500 grown_by=note_saved "the notes kept"\n'
                  'list tails cap=64 grown_by=output_frame "the tails kept"\n')
        files = Files(SCHEMA, {"a.ke": routes})
        header = files.compile()[ROUTES_HEADER]
        files.dir.cleanup()
        self.assertIn("namespace caps {\n// the notes kept; grown by note_saved.\n"
                      "inline constexpr std::size_t notes = 500;\n"
                      "// the tails kept; grown by output_frame.\n"
                      "inline constexpr std::size_t tails = 64;\n}", header)


class Router(unittest.TestCase):
    def setUp(self):
        files = Files(SCHEMA, {"a.ke": ROUTES})
        self.out = files.compile()
        files.dir.cleanup()
        self.source = self.out[ROUTES_SOURCE]

    def case(self, name):
        """The lines of one message's case, up to its return."""
        lines = self.source.splitlines()
        start = lines.index(f"    case P::index_of<ServerMessage::{name}>():")
        end = next(i for i in range(start + 1, len(lines)) if "return" in lines[i])
        return [line.strip() for line in lines[start + 1:end + 1]]

    def test_one_switch_on_the_tag_with_a_case_per_message(self):
        self.assertEqual(self.source.count("switch ("), 1)
        for name in ("Pong", "NoteSaved", "NoteError", "AuthResult"):
            self.assertEqual(self.source.count(f"case P::index_of<ServerMessage::{name}>():"), 1)
        self.assertIn("default:\n      return route_unknown_message(route);", self.source)

    def test_rows_take_effect_in_the_order_written(self):
        self.assertEqual(self.case("NoteSaved"), [
            "remember_note(message, route);",
            "emit_message_event(message, route, kNoteSaved);",
            "return;"])
        self.assertEqual(self.case("NoteError"), [
            "emit_message_event(message, route, kNoteError);",
            "emit_message_event(message, route, kNoteError2);",
            "return;"])
        self.assertEqual(self.case("AuthResult"), [
            "// the handshake reads it",
            "return ignore_message(route, Ignored::quietly);"])

    def test_forms_carry_the_payload_options(self):
        self.assertIn('constexpr KeyValue kNoteSavedSets[] = {{"kind", Filler::text, "text"}};',
                      self.source)
        self.assertIn("constexpr EventForm kNoteSaved{.event = node_events::note_saved, "
                      ".shape = PayloadShape::binary, .sets = kNoteSavedSets};", self.source)
        self.assertIn('constexpr KeyValue kNoteErrorFills[] = {{"path", Filler::null}, '
                      '{"retry", Filler::no}, {"tags", Filler::empty_list}};', self.source)
        self.assertIn(".fills = kNoteErrorFills, .profile = true};", self.source)
        self.assertIn('constexpr std::string_view kNoteError2Drop[] = {"message"};', self.source)

    def test_every_event_a_row_or_a_body_names_has_one_constant(self):
        names = self.out[NAMES_HEADER]
        for constant, event in [("pong", "korvel:pong"), ("note_kept", "korvel:note-kept"),
                                ("note_saved", "korvel:note-saved"), ("problem", "korvel:problem")]:
            self.assertEqual(names.count(f"std::string_view {constant} = \"{event}\";"), 1)

    def test_the_bodies_the_rows_name_are_declared(self):
        self.assertIn("void remember_note(ServerMessage& message, const MessageRoute& route);",
                      self.out[ROUTES_HEADER])


ANSWERS = SCHEMA + """client save_note reply=note_saved subject=none:creates
client read_note reply=note_window by=request_id refused=read_refused
  request_id: string
client drop_note reply=note_dropped by=note_id
  note_id: uuid
server note_window
  request_id: string
server read_refused
  request_id: string
  message: string
server note_dropped
  note_id: uuid
"""


class Answers(unittest.TestCase):
    """The node messages a request declares as its answer wake the command waiting for it, with
    no row; rows after that go on."""

    def compiled(self, routes):
        files = Files(ANSWERS, {"a.ke": routes})
        out = files.compile()
        files.dir.cleanup()
        return out[ROUTES_SOURCE]

    @staticmethod
    def case(source, name):
        """The lines of one message's case, up to its closing brace."""
        lines = source.splitlines()
        start = lines.index(f"    case P::index_of<ServerMessage::{name}>(): {{")
        end = lines.index("    }", start)
        return [line.strip() for line in lines[start + 1:end]]

    def test_an_answer_wakes_its_waiter_by_tag_or_id_before_its_rows(self):
        source = self.compiled(ROUTES + "event note_dropped korvel:note-dropped\n")
        # Found by its tag, and on to its rows with a copy.
        self.assertEqual(self.case(source, "NoteSaved"), [
            'answer_waiter_with_copy(route, ReplyKey::tag("note_saved"), message);',
            "remember_note(message, route);",
            "emit_message_event(message, route, kNoteSaved);",
            "return;"])
        # Found by the id it carries; without rows the message itself goes to the waiter.
        self.assertEqual(self.case(source, "NoteWindow"), [
            "const ReplyKey key = ReplyKey::id(message.get<ServerMessage::NoteWindow>()"
            ".request_id);",
            "answer_waiter(route, key, std::move(message));",
            "return;"])
        self.assertEqual(self.case(source, "ReadRefused"), [
            "const ReplyKey key = ReplyKey::id(message.get<ServerMessage::ReadRefused>()"
            ".request_id);",
            "refuse_waiter(route, key, std::move(message.get<ServerMessage::ReadRefused>()"
            ".message));",
            "return;"])
        # A UUID id is found by its text.
        self.assertIn("ReplyKey::id(json::to_string(message.get<ServerMessage::NoteDropped>()"
                      ".note_id))", self.case(source, "NoteDropped")[0])

    def test_a_refusal_with_rows_goes_on_only_when_no_command_took_it(self):
        source = self.compiled(ROUTES + "event read_refused korvel:read-refused\n")
        self.assertEqual(self.case(source, "ReadRefused")[1:], [
            "if (refuse_waiter(route, key, message.get<ServerMessage::ReadRefused>().message)) "
            "return;",
            "emit_message_event(message, route, kReadRefused);",
            "return;"])

    def test_a_refusal_found_by_its_tag_is_left_to_its_rows(self):
        # It names no request of its own, and several of those it refuses may be waited for.
        schema = ANSWERS + "client list_notes reply=note_saved refused=notes_refused " \
            "subject=none:singleton\n" \
            "server notes_refused\n  message: string\n"
        files = Files(schema, {"a.ke": ROUTES + "event notes_refused korvel:notes-refused\n"})
        source = files.compile()[ROUTES_SOURCE]
        files.dir.cleanup()
        self.assertIn("    case P::index_of<ServerMessage::NotesRefused>():\n"
                      "      emit_message_event(message, route, kNotesRefused);\n", source)
        self.assertNotIn("NotesRefused>().message", source)

    def test_a_message_paired_by_id_refuses_the_requests_that_say_so_and_answers_the_rest(self):
        schema = ANSWERS + "client share_note reply=note_window by=request_id " \
            "refused=read_refused\n  request_id: string\n" \
            "client pin_note reply=read_refused by=request_id\n  request_id: string\n"
        files = Files(schema, {"a.ke": ROUTES + "event read_refused korvel:read-refused\n"})
        source = files.compile()[ROUTES_SOURCE]
        files.dir.cleanup()
        self.assertEqual(self.case(source, "ReadRefused")[1:], [
            'if (refuse_waiter_of(route, key, {"read_note", "share_note"}, '
            "message.get<ServerMessage::ReadRefused>().message)) return;",
            "answer_waiter_with_copy(route, key, message);",
            "emit_message_event(message, route, kReadRefused);",
            "return;"])

    def test_a_body_that_shapes_the_answer_takes_the_waiters_place(self):
        source = self.compiled(ROUTES + "body note_window give_window shapes_answer\n")
        self.assertEqual(self.case(source, "NoteWindow"),
                         ["give_window(message, route);", "return;"])

    def test_an_unasked_answer_wakes_no_command_and_is_dropped(self):
        source = self.compiled(ROUTES + 'unasked note_window "only the command line reads it"\n')
        lines = source.splitlines()
        start = lines.index("    case P::index_of<ServerMessage::NoteWindow>():")
        self.assertEqual([line.strip() for line in lines[start + 1:start + 3]],
                         ["// only the command line reads it",
                          "return ignore_message(route, Ignored::logged);"])

    def test_rows_of_answers_are_checked(self):
        cases = [
            (ROUTES + 'ignore note_window quiet "a reply"\n',
             "t.ke:7: 'note_window' answers a request: the command waiting for it takes it"),
            (ROUTES + "body pong give_pong shapes_answer\n",
             "t.ke:1: 'pong' answers no request, so no body shapes its answer"),
            ('unasked pong "no request"\n' + ROUTES.replace("event pong korvel:pong\n", ""),
             "t.ke:1: 'pong' answers no request, so it is ignored, not unasked"),
        ]
        for routes, expected in cases:
            with self.subTest(expected=expected):
                self.assertIn(expected, fault(routes, ANSWERS) or "compiled without a fault")


class ProfileEvents(unittest.TestCase):
    """The messages a connection to another saved profile passes on, from the same rows."""

    def compiled(self, routes):
        files = Files(SCHEMA, {"a.ke": routes})
        out = files.compile()
        files.dir.cleanup()
        return out[ROUTES_SOURCE]

    def test_a_background_row_enters_the_table_with_its_keys_in_order_and_its_sets(self):
        source = self.compiled(ROUTES.replace(
            "set=kind:text", "set=kind:text background=path,data").replace(
            "drop=message", "drop=message background=message"))
        self.assertIn('constexpr std::string_view kNoteSavedProfileKeys[] = {"path", "data"};',
                      source)
        self.assertIn('constexpr std::string_view kNoteError2ProfileKeys[] = {"message"};', source)
        table = source[source.index("kProfileEventForms[] = {"):]
        table = table[:table.index("};")]
        # The kind is the event's name; the second row of a message gives its own event.
        self.assertEqual([line.strip() for line in table.splitlines()[1:]], [
            '{"note_saved", "note-saved", kNoteSavedProfileKeys, kNoteSavedSets},',
            '{"note_error", "problem", kNoteError2ProfileKeys},'])
        self.assertIn("if (form.tag == tag) return &form;", source)

    def test_without_background_rows_every_message_is_dropped(self):
        source = self.compiled(ROUTES)
        self.assertNotIn("kProfileEventForms", source)
        self.assertIn("const ProfileEventForm* profile_event_form(std::string_view tag) {\n"
                      "  (void)tag;\n  return nullptr;\n}", source)


class TheDesktopsRoutes(unittest.TestCase):
    def test_every_node_message_of_the_schema_is_routed_or_ignored(self):
        paths = glob.glob(os.path.join(ROOT, "protocol", "schema", "*.ks")) + glob.glob(
            os.path.join(ROOT, "app", "connection", "declarations", "*.ke"))
        out = outputs(sorted(paths))
        self.assertIn("void route_server_message(", out[ROUTES_SOURCE])


if __name__ == "__main__":
    unittest.main()
