"""The schema compiler's stages: what it refuses, with `file:line: message`, and the shape of
what it writes. The generated C++ is tested by the codec's own tests, not here."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from schemagen import generate, generate_parts  # noqa: E402
from schema_parser import SchemaError  # noqa: E402


class Files:
    """Schema files in a temporary folder."""

    def __init__(self, **texts):
        self.dir = tempfile.TemporaryDirectory()
        self.paths = []
        self.programs = []
        for stem, text in texts.items():
            path = os.path.join(self.dir.name, stem + ".ks")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            self.paths.append(path)

    def program(self, name, text):
        """Adds a program's list of the messages it carries."""
        path = os.path.join(self.dir.name, name + ".messages")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        self.programs.append(path)
        return self

    def generate(self):
        try:
            return generate(self.paths, programs=self.programs)
        finally:
            self.dir.cleanup()

    def generate_protocol(self, **names):
        """The protocol library's files alone, generated under the namespaces and directory
        `names` gives."""
        try:
            return generate_parts(self.paths, programs=self.programs, **names)[0]
        finally:
            self.dir.cleanup()


def refusal(text, **more):
    """The message a schema is refused with, its folder left out."""
    files = Files(a=text, **more)
    folder = files.dir.name + os.sep
    try:
        files.generate()
    except SchemaError as e:
        return str(e).replace(folder, "")
    return None


class Refusals(unittest.TestCase):
    CASES = [
        ("a key twice", "record R\n  x: u8\n  x: u16\n",
         "a.ks:3: key 'x' already names field 'x' of R"),
        ("an alias like another key", "record R\n  x: u8\n  y: u8 alias=x\n",
         "a.ks:3: key 'x' already names field 'x' of R"),
        ("a variant twice", "enum E\n  red\n  blue alias=red\n",
         "a.ks:3: variant name 'red' already names 'red' of E"),
        ("a field named like the tag key", "tagged T tag=kind\n  one\n    kind: string\n",
         "a.ks:3: field 'kind' has the name of the tag key"),
        ("a message field named type", "server ping\n  type: string\ntags server\n  ping unknown\n",
         "a.ks:2: field 'type' has the name of the tag key"),
        ("an unknown type", "record R\n  x: Missing\n", "a.ks:2: unknown type 'Missing'"),
        ("a generic without its argument", "record R\n  x: list\n",
         "a.ks:2: 'list' takes one type, as in list<string>"),
        ("an array without its length", "record R\n  x: array<u32>\n",
         "a.ks:2: 'array' takes a type and a length, as in array<u32, 4>"),
        ("an array of no elements", "record R\n  x: array<u32, 0>\n",
         "a.ks:2: 'array' takes a type and a length, as in array<u32, 4>"),
        ("an array with a default other than its zeros", "record R\n  x: array<u8, 2> = []\n",
         "a.ks:2: default '[]' does not fit type 'array<u8, 2>'"),
        ("a field indented by three", "record R\n   x: u8\n",
         "a.ks:2: indented by 3 spaces; expected 2"),
        ("a tab", "record R\n\tx: u8\n", "a.ks:2: indentation with a tab; use spaces"),
        ("a number too big", "record R\n  x: u8 = 256\n",
         "a.ks:2: default '256' does not fit type 'u8'"),
        ("a text for a number", 'record R\n  x: i32 = "1"\n',
         "a.ks:2: default '\"1\"' does not fit type 'i32'"),
        ("a number for a text", "record R\n  x: string = 1\n",
         "a.ks:2: default '1' does not fit type 'string'"),
        ("none for a required field", "record R\n  x: u8 = none\n",
         "a.ks:2: '= none' needs an optional field"),
        ("an enum default that is no variant", "enum E\n  a\nrecord R\n  x: E = b\n",
         "a.ks:4: 'b' is not a variant of E"),
        ("a list defaulted to a map", "record R\n  x: list<u8> = {}\n",
         "a.ks:2: default '{}' does not fit type 'list<u8>'"),
        ("a type declared twice", "record R\n  x: u8\nenum R\n  a\n", "a.ks:3: 'R' declared twice"),
        ("an alias of nothing", "alias A = Nothing\n", "a.ks:1: alias of unknown type 'Nothing'"),
        ("a record holding itself", "record R\n  x: R?\n",
         "a.ks:1: type 'R' contains itself (R -> R); put a box<...> on the way"),
        ("an unknown option", "record R\n  x: u8 sometimes\n", "a.ks:2: unknown option 'sometimes'"),
        ("an unknown enum option", "enum E sorted\n  a\n",
         "a.ks:1: an enum takes only the option 'indexed'"),
        ("an unknown record option", "record R [sorted]\n  x: u8\n",
         "a.ks:1: a record takes only the options 'closed' and 'document'"),
        ("an unknown rule of the value road", "record R\n  x: list<u8> = [] value_omit=never\n",
         "a.ks:2: value_omit takes one of always, none, empty, false, default"),
        ("a value road rule of none on a required field", "record R\n  x: u8 value_omit=none\n",
         "a.ks:2: omit_none needs an optional field"),
    ]

    def test_bad_schema_text_is_refused_at_its_line(self):
        for what, text, expected in self.CASES:
            with self.subTest(what):
                self.assertEqual(refusal(text), expected)

    def test_families_may_not_use_each_other_both_ways(self):
        message = refusal("record A\n  b: B\nrecord D\n  x: u8\n",
                          b="record B\n  x: u8\nrecord C\n  d: D\n")
        self.assertIn("families a -> b -> a use each other's types", message)


REPLY_MESSAGES = ("server done\n  request_id: string\n  text: string\n"
                  "server failed\n  request_id: string\n  message: string\n"
                  "server listing\n  items: list<string>\n  owner: Owner\n"
                  "record Owner\n  name: string\n"
                  "server gone\n  request_id: uuid\n  message: string\n"
                  "server shown\n  project_id: uuid\n  path: string\n"
                  "server refused\n  project_id: uuid?\n  message: string\n"
                  "server acked\n  action: string\n  ok: bool\n"
                  "server held\n  owner: Holder\n"
                  "server staged\n  kind: Stage\n"
                  "enum Stage\n  look\n  find\n"
                  "record Holder\n  id: uuid\n"
                  "tags server\n  done failed listing gone shown refused acked held staged unknown\n"
                  "tags client\n  ask other look glance peek find seek probe unknown\n")


class ReplyRefusals(unittest.TestCase):
    """What a request may declare of its answer."""
    CASES = [
        ("an unknown reply", "client ask reply=nothing\n",
         "a.ks:1: unknown node message 'nothing'"),
        ("an unknown refusal", "client ask reply=done by=request_id refused=nothing\n"
         "  request_id: string\n", "a.ks:1: unknown node message 'nothing'"),
        ("no reply named", "client ask by=request_id\n  request_id: string\n",
         "a.ks:1: a request names its answer with reply="),
        ("an id field the request lacks", "client ask reply=done by=request_id\n",
         "a.ks:1: request 'ask' has no field 'request_id' for by="),
        ("an id field the reply lacks", "client ask reply=listing by=request_id\n"
         "  request_id: string\n", "a.ks:1: node message 'listing' has no field 'request_id' "
         "for by="),
        ("an id that is no text", "client ask reply=done by=count\n  count: u32\n",
         "a.ks:1: by= field 'count' of 'ask' is u32, not a string or uuid"),
        ("an id of two types", "client ask reply=done by=request_id refused=gone\n"
         "  request_id: string\n",
         "a.ks:1: 'request_id' is string in 'ask' but uuid in 'gone'"),
        ("a refusal by its tag without its text", "client ask reply=listing refused=done\n",
         "a.ks:1: refusal 'done' has no 'message: string'"),
        ("a refusal by its tag and by id",
         "client ask reply=listing refused=failed subject=none:singleton\n"
         "client other reply=done by=request_id refused=failed\n  request_id: string\n",
         "a.ks:2: 'failed' is a refusal paired by 'request_id' here but a refusal paired by its "
         "tag at a.ks:1"),
        ("a refusal without its text", "client ask reply=failed by=request_id refused=done\n"
         "  request_id: string\n", "a.ks:1: refusal 'done' has no 'message: string'"),
        ("one reply for two requests, by id and by tag",
         "client ask reply=done by=request_id\n  request_id: string\nclient other reply=done\n",
         "a.ks:3: 'done' is a reply paired by its tag here but a reply paired by 'request_id' "
         "at a.ks:1"),
        ("a reply by its tag that refuses another request",
         "client ask reply=failed subject=none:singleton\n"
         "client other reply=listing refused=failed subject=none:singleton\n",
         "a.ks:2: 'failed' is a refusal paired by its tag here but a reply paired by its tag at "
         "a.ks:1"),
        ("an answer field the reply lacks", "client ask reply=listing answer=missing\n",
         "a.ks:1: 'listing' has no field 'missing' for answer="),
        ("an answer path that leaves the record", "client ask reply=listing answer=owner.age\n",
         "a.ks:1: 'Owner' has no field 'age' for answer="),
        ("an option given twice", "client ask reply=listing reply=done\n",
         "a.ks:1: reply= given twice"),
        ("an unknown option", "client ask reply=listing soon=yes\n",
         "a.ks:1: unknown option 'soon'"),
        ("a node message that names a reply", "server ask reply=listing\n",
         "a.ks:1: expected 'server <tag>'"),
        ("a request that says nothing of its answer", "client ask\n  a: u8\n",
         "a.ks:1: request 'ask' says what answers it: reply=TAG, or no_reply when nothing does"),
        ("no reply beside a reply", "client ask reply=listing no_reply\n",
         "a.ks:1: no_reply stands alone: nothing answers the request"),
        ("no reply beside an id", "client ask no_reply by=request_id\n  request_id: string\n",
         "a.ks:1: no_reply stands alone: nothing answers the request"),
        ("a request paired by its tag that says nothing of its subject, whatever its fields",
         "client look reply=listing\n  owner: string\n",
         "a.ks:1: 'look' is paired by its reply's tag: say what its answers are about with "
         "subject=FIELD (several with commas; FIELD=PATH where the answer names it elsewhere), or "
         "subject=none:REASON (singleton, creates, handshake, resolved, unmarked)"),
        ("no subject without its reason", "client look reply=listing subject=none\n",
         "a.ks:1: subject=none says why with a word: subject=none:REASON"),
        ("no subject for a reason not listed", "client look reply=listing subject=none:lazy\n",
         "a.ks:1: subject=none:lazy: the reason is one of singleton, creates, handshake, "
         "resolved, unmarked"),
        ("a subject field the request lacks", "client look reply=shown subject=path\n"
         "  project_id: uuid\n", "a.ks:1: 'look' has no field 'path' for subject="),
        ("a subject field no answer carries", "client look reply=shown subject=owner_id\n"
         "  owner_id: uuid\n", "a.ks:1: no answer of 'look' carries 'owner_id' for subject="),
        ("a subject field of two types", "client look reply=shown subject=path\n  path: u32\n",
         "a.ks:1: subject= field 'path' is u32 in 'look' but string in 'shown'"),
        ("a nested step the answer lacks", "client look reply=listing subject=name=owner.age\n"
         "  name: string\n", "a.ks:1: 'Owner' has no field 'age' for subject="),
        ("a step into a field that is no record", "client look reply=shown subject=id=path.id\n"
         "  id: string\n",
         "a.ks:1: subject= path 'path.id' passes 'path' of 'shown', not a record"),
        ("a list named without []", "client look reply=listing subject=name=items\n"
         "  name: string\n", "a.ks:1: subject= step 'items' of 'listing': a list is named with [] "
         "and only a list"),
        ("[] on a field that is no list", "client look reply=shown subject=path=path[]\n"
         "  path: string\n", "a.ks:1: subject= step 'path[]' of 'shown': a list is named with [] "
         "and only a list"),
        ("a '?' on a field the request always carries", "client look reply=shown subject=path?\n"
         "  path: string\n", "a.ks:1: subject= field 'path?' of 'look' is always there: no '?'"),
        ("a field left out by every answer that always carries it",
         "client look reply=shown subject=!path\n",
         "a.ks:1: subject= '!path' of 'look' names a field every answer carries"),
        ("a fixed word in a field no answer carries",
         "client look reply=shown subject=action:look\n",
         "a.ks:1: no answer of 'look' carries 'action' for subject="),
        ("a fixed word in a field that is no text",
         "client look reply=listing subject=owner:look\n",
         "a.ks:1: subject= 'owner:look' of 'look': 'owner' of 'listing' is not a text, a bool or "
         "a word of a list it always carries"),
        ("a fixed word a list of words does not hold",
         "client look reply=staged subject=kind:peek\n",
         "a.ks:1: subject= 'kind:peek' of 'look': 'peek' is not a word of Stage"),
        ("a bool held as a word", "client look reply=acked subject=ok:yes\n",
         "a.ks:1: subject= 'ok:yes' of 'look': 'ok' is a bool: true or false"),
        ("a fixed word that is no word", "client look reply=shown subject=path:Look\n",
         "a.ks:1: subject= names 'path:Look', not an answer's field, ':' and the word it holds"),
        ("an answer that carries none of the subjects",
         "client look reply=shown,listing subject=path\n  path: string\n",
         "a.ks:1: 'listing' answers 'look' but carries none of its subject= fields: say where it "
         "names one (FIELD=PATH), or subject=none:unmarked"),
        ("a subject in any letter case that is no text",
         "client look reply=shown subject=project_id~\n  project_id: uuid\n",
         "a.ks:1: subject= 'project_id~' of 'look': '~' compares a text the request always carries "
         "with one outside any list"),
        ("a subject field named twice", "client look reply=shown subject=path,path\n"
         "  path: string\n", "a.ks:1: subject= names a field twice"),
        ("a field the answer repeats left to neither subject= nor not=",
         "client look reply=shown subject=project_id\n  project_id: uuid\n  path: string\n",
         "a.ks:1: 'shown' repeats 'path' of 'look' as 'path': name it in subject= (path) or say "
         "with not=path that it is not the subject"),
        ("a field the answer repeats beside a subject of none",
         "client look reply=shown subject=none:resolved\n  path: string?\n",
         "a.ks:1: 'shown' repeats 'path' of 'look' as 'path': name it in subject= (path?) or say "
         "with not=path that it is not the subject"),
        ("a field repeated in the record a subject's path walks",
         "client find reply=listing subject=id=owner.name\n  id: string\n  name: string\n",
         "a.ks:1: 'listing' repeats 'name' of 'find' as 'owner.name': name it in subject= "
         "(name=owner.name) or say with not=name that it is not the subject"),
        ("an id repeated as the id of the record of its name",
         "client find reply=held subject=none:singleton\n  owner_id: uuid\n",
         "a.ks:1: 'held' repeats 'owner_id' of 'find' as 'owner.id': name it in subject= "
         "(owner_id=owner.id) or say with not=owner_id that it is not the subject"),
        ("a subject compared where it is a uuid that is no text",
         "client look reply=shown subject=project_id@\n  project_id: uuid\n",
         "a.ks:1: subject= 'project_id@' of 'look': '@' compares a text of the request, where it "
         "is a uuid, with one outside any list"),
        ("a field not named a subject that the request lacks",
         "client look reply=shown subject=project_id not=path\n  project_id: uuid\n",
         "a.ks:1: 'look' has no field 'path' for not="),
        ("a field both a subject and not one",
         "client look reply=shown subject=path not=path\n  path: string\n",
         "a.ks:1: 'path' is in subject= and in not="),
        ("a field not named a subject that no answer repeats",
         "client look reply=shown subject=path not=count\n  path: string\n  count: u32\n",
         "a.ks:1: no answer of 'look' repeats 'count': no not= for it"),
        ("a stream paired by id whose messages are not said to be about anything",
         "client ask reply=done by=request_id progress=shown\n  request_id: string\n",
         "a.ks:1: 'ask' is paired by the kind of its stream's tag: say what its answers are "
         "about with subject=FIELD (several with commas; FIELD=PATH where the answer names it "
         "elsewhere), or subject=none:REASON (singleton, creates, handshake, resolved, unmarked)"),
        ("an unknown message that ends a stream", "client look reply=listing ends=nothing "
         "subject=none:singleton\n", "a.ks:1: unknown node message 'nothing'"),
        ("a subject beside a pairing id",
         "client ask reply=done by=request_id subject=request_id\n  request_id: string\n",
         "a.ks:1: by= already pairs 'ask' with its answers; no subject="),
        ("an unknown message of a stream",
         "client look reply=listing progress=nothing subject=none:singleton\n",
         "a.ks:1: unknown node message 'nothing'"),
        ("an answer as a message of its own stream",
         "client look reply=listing progress=listing subject=none:singleton\n",
         "a.ks:1: 'listing' answers the request; progress= names the messages before its answer"),
        ("a message of a stream named twice",
         "client look reply=listing progress=done,done subject=none:singleton\n",
         "a.ks:1: progress= names a message twice"),
    ]

    def test_a_bad_reply_declaration_is_refused_at_its_line(self):
        for what, text, expected in self.CASES:
            with self.subTest(what):
                self.assertEqual(refusal(text, z=REPLY_MESSAGES), expected)

    def test_a_request_names_its_reply_refusals_and_id(self):
        files = Files(a="client ask reply=done by=request_id refused=failed answer=text\n"
                        "  request_id: string\n"
                        "client look reply=listing subject=none:singleton\n", z=REPLY_MESSAGES)
        replies = files.generate()["replies.h"]
        ask = replies[replies.index("struct ReplyOf<client_message::Ask>"):]
        ask = ask[:ask.index("};")]
        self.assertIn("using type = server_message::Done;", ask)
        self.assertIn("using refusals = MessageList<server_message::Failed>;", ask)
        self.assertIn("ReplyMatch::by_id", ask)
        self.assertIn("return message.request_id;", ask)
        look = replies[replies.index("struct ReplyOf<client_message::Look>"):]
        self.assertIn("using type = server_message::Listing;", look)
        self.assertIn("ReplyMatch::by_tag", look[:look.index("};")])
        self.assertNotIn("ReplyOf<client_message::Unknown>", replies)

    def test_a_refusal_may_be_found_by_its_tag(self):
        files = Files(a="client look reply=listing refused=failed subject=none:singleton\n",
                      z=REPLY_MESSAGES)
        replies = files.generate()["replies.h"]
        look = replies[replies.index("struct ReplyOf<client_message::Look>"):]
        look = look[:look.index("};")]
        self.assertIn("using refusals = MessageList<server_message::Failed>;", look)
        self.assertIn("ReplyMatch::by_tag", look)

    def test_a_subject_or_none_is_declared_and_compared_in_each_answer_that_carries_it(self):
        files = Files(a="client look reply=shown refused=refused subject=project_id,path\n"
                        "  project_id: string\n  path: string\n"
                        "client glance reply=shown subject=none:unmarked not=project_id\n"
                        "  project_id: uuid\n"
                        "client ask reply=done by=request_id\n  request_id: string\n"
                        "client find reply=listing subject=name=owner.name,item?=items[]\n"
                        "  name: string\n  item: string?\n"
                        "client peek reply=acked subject=action:peek,ok:false\n"
                        "client other reply=staged subject=kind:find\n"
                        "client probe reply=shown subject=path?@ not=project_id\n"
                        "  path: string?\n  project_id: uuid\n"
                        "client seek reply=listing subject=name~=owner.name\n  name: string\n",
                      z=REPLY_MESSAGES)
        replies = files.generate()["replies.h"]

        def of(name):
            text = replies[replies.index(f"struct ReplyOf<client_message::{name}>"):]
            return text[:text.index("};")]
        look = of("Look")
        # Each answer that carries the subject compares it; a uuid with its text, and an optional
        # field of the answer left out names none.
        self.assertIn("if constexpr (std::is_same_v<Message, server_message::Shown>) {\n"
                      "      return same_subject(message.project_id, request.project_id)\n"
                      "             && same_subject(message.path, request.path);", look)
        self.assertIn("(!message.project_id || same_subject(*message.project_id, "
                      "request.project_id));", look)
        find = of("Find")
        self.assertIn("same_subject(message.owner.name, request.name)", find)
        self.assertIn("(message.items.empty() || std::ranges::any_of(message.items, "
                      "[&](const auto& e0) { return (!request.item || same_subject(e0, "
                      "*request.item)); }))", find)
        # The answer's type is a parameter, so a file that includes the header without the
        # family's types does not read the list.
        self.assertIn("    requires std::is_same_v<Message, server_message::Listing>\n"
                      "  static auto element(const Request& request, const Message& message)",
                      find)
        # A fixed word is compared where an answer carries its field.
        self.assertIn("if constexpr (std::is_same_v<Message, server_message::Acked>) {\n"
                      "      return message.action == std::string_view(\"peek\")\n"
                      "             && !message.ok;\n    }\n"
                      "    return true;", of("Peek"))
        # A word of a list of words is compared by its name on the wire.
        self.assertIn("return wire_name(message.kind) == std::string_view(\"find\");",
                      of("Other"))
        # A text the request may write as a uuid or as a name is compared where it is a uuid.
        self.assertIn("return (!request.path || same_subject_where_uuid(message.path, "
                      "*request.path));", of("Probe"))
        # A name in any letter case.
        self.assertIn("return same_text_in_any_case(message.owner.name, request.name);",
                      of("Seek"))
        # A request that names no subject, or is paired by its id, takes every answer.
        for name in ("Glance", "Ask"):
            self.assertIn("static constexpr bool names_subject(const Request&, const Message&) {\n"
                          "    return true;", of(name), name)

    def test_a_request_names_the_messages_of_its_stream(self):
        files = Files(a="client look reply=listing progress=done,failed subject=none:singleton\n"
                        "client glance reply=listing subject=none:singleton\n", z=REPLY_MESSAGES)
        replies = files.generate()["replies.h"]
        look = replies[replies.index("struct ReplyOf<client_message::Look>"):]
        self.assertIn("using progress = MessageList<server_message::Done, server_message::Failed>;",
                      look[:look.index("};")])
        glance = replies[replies.index("struct ReplyOf<client_message::Glance>"):]
        self.assertIn("using progress = MessageList<>;", glance[:glance.index("};")])

    def test_a_request_nothing_answers_has_no_reply_of(self):
        files = Files(a="client ask no_reply\nclient look reply=listing subject=none:singleton\n",
                      z=REPLY_MESSAGES)
        replies = files.generate()["replies.h"]
        self.assertIn("struct ReplyOf<client_message::Look>", replies)
        self.assertNotIn("ReplyOf<client_message::Ask>", replies)


class Output(unittest.TestCase):
    def test_each_family_has_its_header_traits_and_three_sources(self):
        files = Files(one="record A\n  x: u8 = 3\n",
                      two="record B\n  a: A\nalias C = B\n").generate()
        self.assertEqual(sorted(files), [
            "detail/one_traits.h", "detail/two_traits.h", "one.h", "one_read.cpp",
            "one_stream.cpp", "one_write.cpp", "two.h", "two_read.cpp", "two_stream.cpp",
            "two_write.cpp"])
        self.assertIn('#include "protocol/one.h"', files["two.h"])
        self.assertIn("using C = B;", files["two.h"])
        self.assertNotIn("template", files["one.h"])

    def test_a_large_family_is_split_and_defines_each_type_once(self):
        records = "".join(f"record R{i}\n" + "".join(f"  f{j}: u8\n" for j in range(30))
                          for i in range(8))
        files = Files(big=records).generate()
        for part in ("read", "stream", "write"):
            sources = [text for name, text in files.items() if name.startswith(f"big_{part}")]
            self.assertGreater(len(sources), 1, part)
        whole = "".join(t for n, t in files.items() if n.startswith("big_"))
        for i in range(8):
            for definition in (f"bool read(R{i}& out, codec::MessageTextSrc", f"bool read(R{i}& out, codec::BufSrc",
                               f"void write_text(json::TextWriter& w, const R{i}& v)"):
                self.assertEqual(whole.count(definition), 1, definition)

    def test_members_start_as_their_defaults(self):
        header = Files(one='enum E\n  a\n  b\nrecord R\n  n: u8 = 3\n  e: E = b\n'
                           '  s: string = "hi"\n  f: bool\n  o: u8? = none\n').generate()["one.h"]
        for member in ["std::uint8_t n = 3;", "::korvel::proto::E e = ::korvel::proto::E::B;",
                       'std::string s = std::string("hi");', "bool f{};",
                       "std::optional<std::uint8_t> o{};"]:
            self.assertIn(member, header)

    def test_a_rule_of_the_value_road_changes_only_the_json_value_writer(self):
        traits = Files(one="record R\n  ids: list<u8> = [] value_omit=empty\n"
                           "  tag: string? omit_none value_omit=always\n"
                           ).generate()["detail/one_traits.h"]
        text = traits[traits.index("write_fields([[maybe_unused]] TextWriter"):]
        text, value = text.split("write_fields([[maybe_unused]] json::Object", 1)
        self.assertIn('    write_entry(w, ",\\"ids\\":", r.ids);', text)
        self.assertIn('    if (!r.ids.empty()) put(o, "ids", r.ids);', value)
        self.assertIn('    if (r.tag.has_value()) write_entry(w, ",\\"tag\\":", *r.tag);', text)
        self.assertIn('    put(o, "tag", r.tag);', value)

    def test_variant_payloads_live_in_a_namespace_of_their_enum(self):
        header = Files(one="tagged Shape tag=kind\n  circle\n    radius: f64\n  dot\n").generate()["one.h"]
        self.assertIn("namespace shape {", header)
        self.assertIn("using Circle = shape::Circle;", header)
        self.assertIn("std::variant<Circle, Dot> value;", header)

    def test_a_boxed_enum_is_declared_before_its_variants_name_it(self):
        header = Files(one="tagged Node tag=type\n  split\n    children: list<box<Node>>\n"
                           "  leaf\n").generate()["one.h"]
        self.assertLess(header.index("struct Node;"), header.index("namespace node {"))


    def test_document_readers_are_made_for_what_a_document_holds_alone(self):
        files = Files(
            a="record Root [document]\n  inner: list<Inner>\n  n: u8\n"
              "record Lone\n  k: Kind\n",
            b="enum Kind\n  a\nenum Unused\n  b\nrecord Radius\n  x: u8\n"
              "tagged Shape tag=kind [document]\n  circle\n    r: Radius\n"
              "tagged Drawn tag=kind\n  dot\n    r: Radius\n"
              "record Inner\n  k: Kind\n  s: map<box<Drawn>>\n").generate()
        declared = files["a.h"] + files["b.h"]
        defined = "".join(t for n, t in files.items() if n.endswith("_stream.cpp"))
        # A tagged value is buffered in a document: its variants' records are not reached.
        for name, reached in [("Root", True), ("Inner", True), ("Kind", True), ("Drawn", True),
                              ("Shape", True), ("Lone", False), ("Unused", False),
                              ("Radius", False)]:
            with self.subTest(name):
                reader = f"bool read({name}& out, codec::DocumentTextSrc s, codec::ReadCtx& c)"
                self.assertEqual(declared.count(reader + ";"), int(reached))
                self.assertEqual(defined.count(reader + " {"), int(reached))
        self.assertNotIn("DocumentTextSrc", "".join(t for n, t in files.items()
                                                    if n.endswith("_read.cpp")))
        # Only the marked types may be read as documents.
        for name, marked in [("Root", True), ("Shape", True), ("Inner", False)]:
            with self.subTest(name):
                self.assertEqual(
                    f"inline constexpr bool kReadAsDocument<::korvel::proto::{name}> = true;"
                    in declared, marked)

    def test_messages_are_indexed_by_variant_name_where_the_name_is_free(self):
        files = Files(one="record Taken\n  x: u8\n"
                          "server taken\n  a: u8\nserver news\n  a: u8\nserver both\n"
                          "client both no_reply\n",
                      tags="tags server\n  taken news both unknown\ntags client\n  both unknown\n").generate()
        table = files["one_types.cpp"]
        for name, cpp in [("News", "server_message::News"),
                          ("ServerMessage::News", "server_message::News"),
                          ("ServerMessage::Taken", "server_message::Taken"),
                          ("ServerMessage::Both", "server_message::Both"),
                          ("ClientMessage::Both", "client_message::Both"), ("Taken", "Taken")]:
            self.assertIn(f'{{"{name}", &types::read_and_write_json<{cpp}>', table)
        self.assertNotIn('{"Both"', table)
        self.assertEqual(table.count('{"Taken"'), 1)

    def test_a_large_family_is_indexed_in_several_tables(self):
        records = "".join(f"record R{i}\n  x: u8\n" for i in range(100))
        files = Files(big=records, tags="tags server\n  unknown\n").generate()
        tables = sorted(n for n in files if n.startswith("big_types"))
        self.assertEqual(tables, ["big_types.cpp", "big_types_2.cpp", "big_types_3.cpp"])
        whole = "".join(files[n] for n in tables)
        for i in range(100):
            self.assertEqual(whole.count(f'{{"R{i}", '), 1, i)
        self.assertIn("&detail::big_types_3[", files["type_index.cpp"])


MESSAGES = dict(
    one="server hello\n  a: u8\nserver news\n  a: u8\nclient ask no_reply\n  a: u8\nclient bye no_reply\n",
    tags="tags server\n  hello news unknown\ntags client\n  ask bye unknown\n")


class ProgramLists(unittest.TestCase):
    CASES = [
        ("a tag no message has", "reads\n  hello\n  helo\n",
         "cli.messages:3: 'helo' is not a declared node message"),
        ("a request among the node messages", "reads\n  ask\n",
         "cli.messages:2: 'ask' is not a declared node message"),
        ("a node message among the requests", "sends\n  news\n",
         "cli.messages:2: 'news' is not a declared request"),
        ("the fallback", "reads\n  unknown\n",
         "cli.messages:2: 'unknown' is not a declared node message"),
        ("a tag twice", "reads\n  hello news\n  hello\n",
         "cli.messages:3: 'hello' is listed twice"),
        ("a tag before its section", "# the messages\n  hello\n",
         "cli.messages:2: a message before 'reads', 'sends' or 'prints'"),
        ("a section of another name", "writes\n  ask\n",
         "cli.messages:1: expected 'reads', 'sends' or 'prints', not 'writes'"),
        ("a message printed but not read", "reads\n  hello\nprints\n  news\n",
         "cli.messages:4: 'news' is printed but neither read nor sent"),
    ]

    def test_a_bad_list_is_refused_at_its_line(self):
        for what, text, expected in self.CASES:
            with self.subTest(what):
                files = Files(**MESSAGES).program("cli", text)
                folder = files.dir.name + os.sep
                with self.assertRaises(SchemaError) as refused:
                    files.generate()
                self.assertEqual(str(refused.exception).replace(folder, ""), expected)

    def test_a_program_carries_what_it_lists_and_passes_over_the_rest(self):
        files = Files(**MESSAGES).program(
            "cli", "reads\n  news  # the one it reads\nsends\n  bye\nprints\n  news\n").generate()
        mine, every = files["message_tables_cli.cpp"], files["message_tables.cpp"]
        # Indexes in declaration order, the fallback last.
        for name, listed in [("server_message::Hello", False), ("server_message::News", True),
                             ("client_message::Ask", False), ("client_message::Bye", True),
                             ("server_message::Unknown", True), ("client_message::Unknown", True)]:
            with self.subTest(name):
                self.assertIn(f"kIndex<{name}> = ", every)
                self.assertEqual(f"kIndex<{name}> = " in mine, listed)
        self.assertIn("server_message_read_buffered[3]{\n"
                      "    &server_message_read_buffered_Unknown, "
                      "&server_message_read_buffered_News, &server_message_read_buffered_Unknown};",
                      mine)
        self.assertIn("server_message_debug[3]{\n    &server_message_named_Hello, "
                      "&server_message_debug_News, &server_message_debug_Unknown};", mine)
        self.assertIn('debug_name(d, "Hello { .. }");', mine)
        # Sent but not listed as printed: its name alone.
        self.assertIn("client_message_debug[3]{\n    &client_message_named_Ask, "
                      "&client_message_named_Bye, &client_message_debug_Unknown};", mine)
        self.assertIn("client_message_write_text[3]{\n    &client_message_write_text_Unknown, "
                      "&client_message_write_text_Bye, &client_message_write_text_Unknown};", mine)
        self.assertIn("server_message_read_buffered[3]{\n    &server_message_read_buffered_Hello, "
                      "&server_message_read_buffered_News, &server_message_read_buffered_Unknown};",
                      every)
        self.assertNotIn("_named_", every)


    def test_a_star_prints_every_message_read(self):
        files = Files(**MESSAGES).program("cli", "reads\n  hello news\nprints\n  *\n").generate()
        self.assertIn("server_message_debug[3]{\n    &server_message_debug_Hello, "
                      "&server_message_debug_News, &server_message_debug_Unknown};",
                      files["message_tables_cli.cpp"])


class SecondSchema(unittest.TestCase):
    def test_a_second_schema_names_nothing_of_the_first(self):
        # Linked beside the protocol's code in one program, it may define no name of it.
        files = Files(one="enum E\n  a\nrecord R\n  e: E\ntagged T tag=kind\n  t\n    r: R\n"
                          "server hello\n  a: u8\nclient ask no_reply\n  r: R\n",
                      tags="tags server\n  hello unknown\ntags client\n  ask unknown\n").program(
            "cli", "reads\n  hello\nsends\n  ask\n").generate_protocol(
            namespace="korvel::testschema", header_dir="testschema",
            entry_namespace="korvel::testschema")
        self.assertIn("message_tables_cli.cpp", files)
        for name, text in files.items():
            with self.subTest(name):
                for default in ("proto::", "korvel::proto", "namespace korvel {",
                                "}  // namespace korvel\n"):
                    self.assertNotIn(default, text)
                for header in re.findall(r'#include "([^"]+)"', text):
                    self.assertTrue(header.startswith(("testschema/", "protocol/codec/",
                                                       "protocol/json/")), header)
        self.assertIn("namespace korvel::testschema {", files["messages.h"])
        self.assertIn("ServerMessageTag server_message_tag_from_str(", files["messages.h"])


if __name__ == "__main__":
    unittest.main()
