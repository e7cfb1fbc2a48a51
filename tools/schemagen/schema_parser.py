"""Reads schema files (.ks) into the model.

The format reads like the protocol's own field tables:

    enum PairingKind                   a unit enum: one variant tag a line
      generated
      custom  alias=old_custom

    enum FeedbackKind indexed          ... also read from its position as an unsigned integer
      bug

    tagged ClientKind tag=kind         an internally tagged enum
      app                              a variant; its fields indented below it
        platform: string?
      cli
        platform: string?
      agent holds=AgentTaskSpec        a variant whose fields are those of a record

    record PairingStatus [closed]      closed: an unknown key is an error
      state: PairingState              required, always written
      kind: PairingKind?               optional: none when missing or null, written as null
      detail: string? omit_none        ... left out when absent
      single_use: bool = false         defaulted when missing
      tags: list<string> = [] omit_empty
      node: string? = none             an optional that also defaults when its element is missing
      old: u32 alias=older name=cpp_name
      token: string? omit_none secret  diagnostic text shows [redacted]
      ids: list<uuid> = [] value_omit=empty   into a JSON value left out when empty, into
                                              JSON text always written (value_omit=always:
                                              the other way round)

    server auth_result                 a node message (variant of ServerMessage)
      success: bool
    client auth                        a request (variant of ClientMessage)
      token: string

    client list_watch_tokens reply=watch_token_list
    client git_log reply=git_log_result by=request_id refused=git_history_error
        answer=commits,has_more        (one line)
                                       a request that declares its answer: reply= the node
                                       message(s) that answer it (several with commas; the first
                                       is its reply type), by= the field the request and each of
                                       them carry to pair them (without it, the reply's tag pairs
                                       them: one waiter at a time), refused= the message(s) that
                                       refuse it instead (each carries "message: string"; without
                                       by=, a refusal of that tag refuses the one request the
                                       command line waits for, and the desktop, which may wait
                                       for several, routes it by its rows), answer= the reply's
                                       fields that make the desktop's
                                       answer (one: its value; several: an object of them in
                                       that order; "a.b" reaches into a record), subject= what
                                       the request is about, compared with what each of its
                                       answers names (see replies.py: REQUEST_PATH or
                                       REQUEST_PATH=ANSWER_PATH, several with commas; or
                                       subject=none:REASON; every request paired by its reply's
                                       tag says one or the other), progress= the messages that
                                       may come before the reply, each read as it comes under
                                       the one deadline, ends= the messages that end the stream
                                       the reply opens, not= the request's fields an answer
                                       repeats that are not its subject (a setting echoed back)
    client send_input no_reply         a request that nothing answers (every request says one or
                                       the other)

    tags server                        every tag the matcher knows, in declaration order
      auth_result identity_proof ...

    alias ActorRef = ClientIdentity    a second name of a declared type

    record AccountFile [document]      read as a whole document (a file, a downloaded
    tagged Shape tag=kind [document]   manifest) as well: the document road's readers are made
                                       for such types and the types they hold, no others

Each file is a family: its types, readers and writers are generated into a header and a source
file of their own. Errors are reported as `file:line: message`.

Types: bool u8 u16 u32 u64 usize i8 i16 i32 i64 f32 f64 string uuid timestamp json
bytes64 (base64 text), list<T>, array<T, N> (exactly N elements), map<T> (string keys, byte order),
omap<T> (insertion order), umap<T> (UUID keys), box<T>, patch<T>, and declared names.
"""

import os
import re

from model import (Alias, Field, Record, ReplyDecl, Schema, Subject, TaggedEnum, TypeRef,
                   UnitEnum, Variant)

OMIT_OPTIONS = {"omit_none": "none", "omit_empty": "empty", "omit_false": "false",
                "omit_default": "default"}


# What a field's presence is on the value road when it differs from the text road's: "always"
# writes it even where the text road leaves it out.
VALUE_OMIT_RULES = ("always", "none", "empty", "false", "default")


class SchemaError(Exception):
    pass


def camel(tag):
    return "".join(part[:1].upper() + part[1:] for part in tag.split("_"))


def parse_type(text, where):
    text = text.strip()
    m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)\s*(?:<(.*)>)?", text)
    if not m:
        raise SchemaError(f"{where}: bad type '{text}'")
    name, inner = m.group(1), m.group(2)
    if inner is None:
        return TypeRef(name)
    if name == "array":
        sized = re.fullmatch(r"(.*),\s*([0-9]+)\s*", inner)
        if not sized or int(sized.group(2)) == 0:
            raise SchemaError(f"{where}: 'array' takes a type and a length, as in array<u32, 4>")
        return TypeRef(name, [parse_type(sized.group(1), where)], length=int(sized.group(2)))
    return TypeRef(name, [parse_type(inner, where)])


def split_options(words, where):
    opts = {}
    flags = []
    for w in words:
        if "=" in w:
            k, v = w.split("=", 1)
            opts.setdefault(k, []).append(v)
        else:
            flags.append(w)
    return opts, flags


def tokenize_rest(text):
    """Splits a line's tail into words, keeping quoted strings and bracketed literals whole."""
    words = []
    i = 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
            continue
        j = i
        depth = 0
        in_str = False
        while j < len(text):
            ch = text[j]
            if in_str:
                if ch == "\\":
                    j += 2
                    continue
                if ch == '"':
                    in_str = False
            elif ch == '"':
                in_str = True
            elif ch in "[{<":
                depth += 1
            elif ch in "]}>":
                depth -= 1
            elif ch.isspace() and depth == 0:
                break
            j += 1
        words.append(text[i:j])
        i = j
    return words


def parse_field(text, where, line=0):
    m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)\s*:\s*(.*)", text)
    if not m:
        raise SchemaError(f"{where}: expected '<key>: <type> ...', got '{text}'")
    key, rest = m.group(1), m.group(2)
    words = tokenize_rest(rest)
    if not words:
        raise SchemaError(f"{where}: field '{key}' has no type")
    type_text = words[0]
    # A generic written with spaces inside its brackets stays one word thanks to the tokenizer.
    optional = type_text.endswith("?")
    if optional:
        type_text = type_text[:-1]
    f = Field(key=key, type=parse_type(type_text, where), optional=optional, line=line)
    rest_words = words[1:]
    if rest_words and rest_words[0] == "=":
        if len(rest_words) < 2:
            raise SchemaError(f"{where}: '=' without a default")
        f.default = rest_words[1]
        rest_words = rest_words[2:]
    opts, flags = split_options(rest_words, where)
    for flag in flags:
        if flag in OMIT_OPTIONS:
            f.omit = OMIT_OPTIONS[flag]
        elif flag == "secret":
            f.secret = True
        else:
            raise SchemaError(f"{where}: unknown option '{flag}'")
    f.aliases = opts.pop("alias", [])
    if "name" in opts:
        f.cpp_name = opts.pop("name")[0]
    if "value_omit" in opts:
        rule = opts.pop("value_omit")[0]
        if rule not in VALUE_OMIT_RULES:
            raise SchemaError(f"{where}: value_omit takes one of {', '.join(VALUE_OMIT_RULES)}")
        f.value_omit = rule
    if opts:
        raise SchemaError(f"{where}: unknown options {sorted(opts)}")
    if "default" in (f.omit, f.value_omit) and f.default is None:
        raise SchemaError(f"{where}: omit_default needs a default")
    return f


def family_of(path):
    return os.path.splitext(os.path.basename(path))[0]


def parse_file(path, text, schema):
    family = family_of(path)
    schema.families.append((family, path))
    block = None     # the current top-level declaration
    variant = None   # the current variant of a tagged enum
    for number, raw in enumerate(text.split("\n"), 1):
        where = f"{path}:{number}"
        line = raw.split("#", 1)[0] if '"' not in raw else strip_comment(raw)
        if not line.strip():
            continue
        if "\t" in line[:len(line) - len(line.lstrip())]:
            raise SchemaError(f"{where}: indentation with a tab; use spaces")
        line = line.rstrip()
        indent = len(line) - len(line.lstrip(" "))
        body = line.strip()
        if indent == 0:
            variant = None
            block = start_block(body, where, path, number, schema, family)
            continue
        if block is None:
            raise SchemaError(f"{where}: indented line outside a declaration")
        kind = block[0]
        # Fields and variants sit two spaces in; a struct variant's fields two more.
        expected = (2, 4) if kind == "tagged" else (2,)
        if indent not in expected:
            raise SchemaError(f"{where}: indented by {indent} spaces; expected "
                              + " or ".join(str(e) for e in expected))
        if kind == "tags":
            schema.tag_lists.setdefault(block[1], []).extend(body.split())
        elif kind == "enum":
            words = body.split()
            opts, flags = split_options(words[1:], where)
            if flags:
                raise SchemaError(f"{where}: unknown option {flags}")
            check_options(opts, ("name", "alias"), where)
            block[1].variants.append(Variant(tag=words[0], cpp_name=opts.get("name", [camel(words[0])])[0],
                                             aliases=opts.get("alias", []), line=number))
        elif kind == "record":
            block[1].fields.append(parse_field(body, where, number))
        elif kind == "tagged":
            enum = block[1]
            if indent == 2:
                words = body.split()
                opts, flags = split_options(words[1:], where)
                if flags:
                    raise SchemaError(f"{where}: unknown option {flags}")
                check_options(opts, ("name", "alias", "holds"), where)
                cpp = opts.get("name", [camel(words[0])])[0]
                variant = Variant(tag=words[0], cpp_name=cpp, aliases=opts.get("alias", []),
                                  holds=opts.get("holds", [None])[0], line=number)
                if variant.holds is None:
                    variant.record = Record(name=cpp, fields=[],
                                            expecting=f"struct variant {enum.name}::{cpp}",
                                            line=number, file=path, family=family)
                enum.variants.append(variant)
            else:
                if variant is None or variant.record is None:
                    raise SchemaError(f"{where}: field outside a struct variant")
                variant.record.fields.append(parse_field(body, where, number))
        elif kind == "message":
            block[1].record.fields.append(parse_field(body, where, number))
        elif kind == "alias":
            raise SchemaError(f"{where}: an alias has no body")


def check_options(opts, allowed, where):
    unknown = sorted(k for k in opts if k not in allowed)
    if unknown:
        raise SchemaError(f"{where}: unknown option '{unknown[0]}'")


def strip_comment(raw):
    in_str = False
    for i, ch in enumerate(raw):
        if ch == '"':
            in_str = not in_str
        elif ch == "#" and not in_str:
            return raw[:i]
    return raw


def start_block(body, where, path, number, schema, family):
    words = body.split()
    head = words[0]
    if head == "tags":
        if len(words) != 2 or words[1] not in ("server", "client"):
            raise SchemaError(f"{where}: expected 'tags server' or 'tags client'")
        return ("tags", words[1])
    if head in ("server", "client"):
        if len(words) < 2 or (head == "server" and len(words) != 2):
            raise SchemaError(f"{where}: expected '{head} <tag>'")
        enum_name = "ServerMessage" if head == "server" else "ClientMessage"
        cpp = camel(words[1])
        v = Variant(tag=words[1], cpp_name=cpp, line=number,
                    record=Record(name=cpp, fields=[], expecting=f"struct variant {enum_name}::{cpp}",
                                  line=number, file=path, family=family))
        for other in schema.messages.setdefault(head, []):
            if other.tag == v.tag:
                raise SchemaError(f"{where}: {head} message '{v.tag}' declared twice")
        schema.messages[head].append(v)
        if words[2:] == ["no_reply"]:
            v.no_reply = True
        elif len(words) > 2:
            v.reply = parse_reply(words[2:], where, path, number)
        elif head == "client":
            raise SchemaError(f"{where}: request '{v.tag}' says what answers it: reply=TAG, or "
                              "no_reply when nothing does")
        return ("message", v)
    if len(words) < 2:
        raise SchemaError(f"{where}: '{head}' needs a name")
    name = words[1]
    if not re.fullmatch(r"[A-Z][A-Za-z0-9]*", name):
        raise SchemaError(f"{where}: a type name is written in CamelCase, not '{name}'")
    if name in schema.records or name in schema.unit_enums or name in schema.tagged_enums \
            or name in schema.aliases:
        raise SchemaError(f"{where}: '{name}' declared twice")
    if head == "alias":
        if len(words) != 4 or words[2] != "=":
            raise SchemaError(f"{where}: expected 'alias <Name> = <Type>'")
        schema.aliases[name] = Alias(name=name, target=words[3], file=path, line=number,
                                     family=family)
        return ("alias", name)
    opts, flags = split_options(words[2:], where)
    if head == "enum":
        if opts or any(f != "indexed" for f in flags):
            raise SchemaError(f"{where}: an enum takes only the option 'indexed'")
        e = UnitEnum(name=name, variants=[], file=path, line=number, family=family,
                     indexed="indexed" in flags)
        schema.unit_enums[name] = e
        schema.order.append(name)
        return ("enum", e)
    if head == "record":
        flags = [f.strip("[]") for f in flags]
        if opts or any(f not in ("closed", "document") for f in flags):
            raise SchemaError(f"{where}: a record takes only the options 'closed' and 'document'")
        r = Record(name=name, fields=[], expecting=f"struct {name}", closed="closed" in flags,
                   line=number, file=path, family=family, document="document" in flags)
        schema.records[name] = r
        schema.order.append(name)
        return ("record", r)
    if head == "tagged":
        if "tag" not in opts:
            raise SchemaError(f"{where}: tagged enum needs tag=<key>")
        check_options(opts, ("tag",), where)
        flags = [f.strip("[]") for f in flags]
        if any(f != "document" for f in flags):
            raise SchemaError(f"{where}: unknown option {flags}")
        e = TaggedEnum(name=name, tag_key=opts["tag"][0], variants=[], file=path, line=number,
                       family=family, document="document" in flags)
        schema.tagged_enums[name] = e
        schema.order.append(name)
        return ("tagged", e)
    raise SchemaError(f"{where}: unknown declaration '{head}'")


REPLY_OPTIONS = ("reply", "by", "refused", "answer", "subject", "not", "progress", "ends")
TAG = re.compile(r"[a-z][a-z0-9_]*")
FIELD_PATH = re.compile(r"[a-z_][a-z0-9_]*(\.[a-z_][a-z0-9_]*)*")
FIELD_NAME = re.compile(r"[a-z_][a-z0-9_]*")


def parse_reply(words, where, path, number):
    """The answer a request declares on its own line (see the module's text)."""
    opts, flags = split_options(words, where)
    if "no_reply" in flags:
        raise SchemaError(f"{where}: no_reply stands alone: nothing answers the request")
    if flags:
        raise SchemaError(f"{where}: unknown word '{flags[0]}'")
    check_options(opts, REPLY_OPTIONS, where)
    for key, values in opts.items():
        if len(values) > 1:
            raise SchemaError(f"{where}: {key}= given twice")
    if "reply" not in opts:
        raise SchemaError(f"{where}: a request names its answer with reply=")

    def listed(key, pattern):
        values = opts.get(key, [""])[0].split(",") if key in opts else []
        for value in values:
            if not pattern.fullmatch(value):
                raise SchemaError(f"{where}: {key}= names '{value}', not a "
                                  + ("message tag" if pattern is TAG else "field"))
        return values

    by = listed("by", TAG)
    if len(by) > 1:
        raise SchemaError(f"{where}: by= names one field")
    subjects, reason = None, None
    if "subject" in opts:
        subjects, reason = parse_subjects(opts["subject"][0], where)
    return ReplyDecl(tags=listed("reply", TAG), by=by[0] if by else None,
                     refused=listed("refused", TAG), answer=listed("answer", FIELD_PATH),
                     subjects=subjects, subject_reason=reason, progress=listed("progress", TAG),
                     ends=listed("ends", TAG), not_subjects=listed("not", FIELD_NAME), file=path,
                     line=number)


SUBJECT = re.compile(r"(?P<request>[a-z_][a-z0-9_]*(\.[a-z_][a-z0-9_]*)*)(?P<set>\?)?(?P<uuid>@)?"
                     r"(?P<folded>~)?"
                     r"(=(?P<answer>[a-z_][a-z0-9_]*(\[\])?(\.[a-z_][a-z0-9_]*(\[\])?)*))?")


def parse_subjects(text, where):
    """The subjects of an subject= (or none and its reason word): `REQUEST_PATH` compares the
    request's field with the same path in each answer, `REQUEST_PATH=ANSWER_PATH` with another
    (a step `name[]` is any element of a list), and a `?` after the request's path compares it
    only where the request sets it; `!ANSWER_PATH` is an optional field that an answer about the
    request leaves out (one that names it is about another subject); a `~` before the `=` compares
    texts in any letter case, and an answer that leaves the path out is not the request's; a `@`
    before it compares a text only where the request writes it as a uuid (a node the request
    names by its name is answered with its id);
    `ANSWER_PATH:WORD` is a text
    field that an answer about the request holds as WORD (an acknowledgement that names the
    action it acknowledges)."""
    if text == "none" or text.startswith("none:"):
        reason = text[len("none:"):] if text.startswith("none:") else ""
        if not reason:
            raise SchemaError(f"{where}: subject=none says why with a word: subject=none:REASON")
        return [], reason
    subjects = []
    for item in text.split(","):
        if ":" in item:
            path, word = item.split(":", 1)
            if not FIELD_PATH.fullmatch(path) or not TAG.fullmatch(word):
                raise SchemaError(f"{where}: subject= names '{item}', not an answer's field, ':' "
                                  "and the word it holds")
            subjects.append(Subject(request=[], answer=path.split("."), value=word))
            continue
        if item.startswith("!"):
            m = SUBJECT.fullmatch(item[1:])
            if m is None or m.group("set") or m.group("uuid") or m.group("folded") or \
                    m.group("answer"):
                raise SchemaError(f"{where}: subject= names '{item}', not '!' and an answer's "
                                  "field")
            subjects.append(Subject(request=[], answer=item[1:].split("."), absent=True))
            continue
        m = SUBJECT.fullmatch(item)
        if m is None:
            raise SchemaError(f"{where}: subject= names '{item}', not a field path")
        request = m.group("request")
        subjects.append(Subject(request=request.split("."),
                                answer=(m.group("answer") or request).split("."),
                                where_set=bool(m.group("set")),
                                folded=bool(m.group("folded")),
                                by_uuid=bool(m.group("uuid"))))
    return subjects, None


def parse_files(paths):
    schema = Schema()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            parse_file(path, f.read(), schema)
    return schema
