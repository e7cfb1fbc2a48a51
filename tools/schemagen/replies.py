"""Which node message answers which request, as the requests declare it (`reply=` on a `client`
line, see schema_parser.py), checked against the messages themselves."""

from dataclasses import dataclass, field
from typing import Optional

from schema_parser import SchemaError

# The types a pairing id may have: the key of a pending reply is its text.
ID_TYPES = ("string", "uuid")


@dataclass
class Answering:
    """A node message that answers (or refuses) requests: how its waiter is found. A message
    paired by id may reply to some requests and refuse others: the waiter's request decides."""
    message: object               # its Variant
    by: Optional[str]             # the id field; none when its tag finds the waiter
    requests: list = field(default_factory=list)  # the request Variants it answers or refuses
    refused: list = field(default_factory=list)   # those of them it refuses
    where: str = ""               # the first declaration that names it

    @property
    def refusal(self):
        """True when it refuses every request that names it."""
        return len(self.refused) == len(self.requests)

    @property
    def mixed(self):
        """True when it refuses some of its requests and answers the others."""
        return bool(self.refused) and not self.refusal


def fields_of(variant):
    return {f.key: f for f in variant.record.fields} if variant.record else {}


def answer_path_type(schema, variant, path, where):
    """The type the answer path reaches in the reply; a fault when a step is missing."""
    fields = fields_of(variant)
    owner = variant.tag
    t = None
    for step in path.split("."):
        f = fields.get(step)
        if f is None:
            raise SchemaError(f"{where}: '{owner}' has no field '{step}' for answer=")
        t = f.type
        declared = schema.records.get(schema.resolve(t.name)) if not t.args else None
        fields = {g.key: g for g in declared.fields} if declared else {}
        owner = t.name
    return t


def answering_messages(schema):
    """{server tag: Answering} of every node message some request declares as its answer, in
    the order the declarations name them; every fault as `file:line: message`."""
    servers = {v.tag: v for v in schema.messages.get("server", [])}
    out = {}
    for request in schema.messages.get("client", []):
        decl = request.reply
        if decl is None:
            continue
        where = f"{decl.file}:{decl.line}"
        if decl.by is not None:
            check_id_field(request, decl.by, where, "request")
        for tag, refusal in [(t, False) for t in decl.tags] + [(t, True) for t in decl.refused]:
            message = servers.get(tag)
            if message is None:
                raise SchemaError(f"{where}: unknown node message '{tag}'")
            if decl.by is not None:
                id_type = check_id_field(message, decl.by, where, "node message")
                wanted = fields_of(request)[decl.by].type.name
                if id_type != wanted:
                    raise SchemaError(f"{where}: '{decl.by}' is {wanted} in '{request.tag}' but "
                                      f"{id_type} in '{tag}'")
            if refusal:
                text = fields_of(message).get("message")
                if text is None or text.type.name != "string" or text.optional:
                    raise SchemaError(f"{where}: refusal '{tag}' has no 'message: string'")
            seen = out.get(tag)
            if seen is None:
                seen = out[tag] = Answering(message, decl.by, where=where)
            elif seen.by != decl.by or (decl.by is None and seen.refusal != refusal):
                raise SchemaError(f"{where}: '{tag}' is {describe(refusal, decl.by)} here but "
                                  f"{describe(seen.refusal, seen.by)} at {seen.where}")
            if request not in seen.requests:
                seen.requests.append(request)
                if refusal:
                    seen.refused.append(request)
        if len(set(decl.tags + decl.refused)) != len(decl.tags) + len(decl.refused):
            raise SchemaError(f"{where}: a message named twice")
        for path in decl.answer:
            answer_path_type(schema, servers[decl.tags[0]], path, where)
        check_progress(decl, servers, where)
        named = decl.tags + decl.refused + decl.progress + decl.ends
        check_subjects(schema, request, decl, [servers[t] for t in named], where)
        check_each_answer_named(schema, request, decl,
                                [servers[t] for t in decl.tags + decl.progress + decl.ends], where)
        if decl.by is None or decl.progress or decl.ends:
            check_repeated_fields(schema, request, decl,
                                  [servers[t] for t in decl.tags + decl.progress + decl.ends],
                                  where)
    return out


# Why a request paired by its reply's tag names no subject its answers could be compared with:
# the word after subject=none:. docs/glossary.md lists them too.
REASONS = {
    "singleton": "the request names nothing: its answer is about the node (or the cluster) as a "
                 "whole, its settings or all of its records of a kind",
    "creates": "the request names nothing yet: its answer names what it made, and the request "
               "carries nothing the answer repeats",
    "handshake": "an exchange of the connection's opening, sent before any other request",
    "resolved": "the answer names the subject as the node resolved it (a folder made absolute, "
                "\"~\" expanded, a node given by its name answered with its id), not as the "
                "request wrote it",
    "unmarked": "the answer carries nothing that names the request's subject (a bare "
                "acknowledgement or a count)",
}

# The leaf types that name one subject whichever of them each side uses: a uuid and its text.
SAME_SUBJECT_TYPES = {"uuid", "string"}


def record_of(schema, t):
    return schema.records.get(schema.resolve(t.name)) if not t.args else None


def request_steps(schema, request, subject, where):
    """The fields along the subject's path in the request; every step but the last one is a
    record the request always carries."""
    fields = fields_of(request)
    owner = request.tag
    steps = []
    for i, key in enumerate(subject.request):
        f = fields.get(key)
        if f is None:
            raise SchemaError(f"{where}: '{owner}' has no field '{key}' for subject=")
        steps.append(f)
        if i + 1 < len(subject.request):
            record = record_of(schema, f.type)
            if record is None or f.optional:
                raise SchemaError(f"{where}: subject= path '{'.'.join(subject.request)}' passes "
                                  f"'{key}', not a record '{owner}' always carries")
            fields, owner = {g.key: g for g in record.fields}, f.type.name
    return steps


def answer_steps(schema, message, subject, where):
    """[(field, is_list)] along the subject's path in the answer; none when the answer does not
    carry its first step."""
    fields = fields_of(message)
    owner = message.tag
    steps = []
    for i, step in enumerate(subject.answer):
        listed = step.endswith("[]")
        key = step[:-2] if listed else step
        f = fields.get(key)
        if f is None:
            if i == 0:
                return None
            raise SchemaError(f"{where}: '{owner}' has no field '{key}' for subject=")
        t = f.type
        if listed != t.is_generic("list"):
            raise SchemaError(f"{where}: subject= step '{step}' of '{message.tag}': a list is "
                              "named with [] and only a list")
        if listed:
            t = t.args[0]
        steps.append((f, listed))
        if i + 1 < len(subject.answer):
            record = record_of(schema, t)
            if record is None:
                raise SchemaError(f"{where}: subject= path '{'.'.join(subject.answer)}' passes "
                                  f"'{key}' of '{owner}', not a record")
            fields, owner = {g.key: g for g in record.fields}, t.name
    return steps


def leaf_type(schema, t):
    return schema.resolve(t.name) if not t.args else str(t)


def comparable(a, b):
    return a == b or (a in SAME_SUBJECT_TYPES and b in SAME_SUBJECT_TYPES)


def check_subjects(schema, request, decl, messages, where):
    """Every request paired by its reply's tag, and every one whose reply opens a stream, says
    what its answers are about: the paths of subject=, each reached in the request and in some
    answer with a comparable type, or subject=none with its reason word."""
    streams = decl.progress or decl.ends
    if decl.subjects is None:
        if decl.by is None or streams:
            raise SchemaError(f"{where}: '{request.tag}' is paired by "
                              f"{'the kind of its stream' if decl.by else 'its reply'}'s tag: "
                              "say what its answers are about with subject=FIELD (several with "
                              "commas; FIELD=PATH where the answer names it elsewhere), or "
                              f"subject=none:REASON ({', '.join(REASONS)})")
        return
    if decl.by is not None and not streams:
        raise SchemaError(f"{where}: by= already pairs '{request.tag}' with its answers; "
                          "no subject=")
    if decl.subject_reason is not None and decl.subject_reason not in REASONS:
        raise SchemaError(f"{where}: subject=none:{decl.subject_reason}: the reason is one of "
                          f"{', '.join(REASONS)}")
    if len({str(s) for s in decl.subjects}) != len(decl.subjects):
        raise SchemaError(f"{where}: subject= names a field twice")
    for subject in decl.subjects:
        if subject.absent:
            check_absent(schema, request, subject, messages, where)
            continue
        if subject.value is not None:
            check_fixed(schema, request, subject, messages, where)
            continue
        mine = request_steps(schema, request, subject, where)[-1]
        if subject.where_set and not mine.optional:
            raise SchemaError(f"{where}: subject= field '{'.'.join(subject.request)}?' of "
                              f"'{request.tag}' is always there: no '?'")
        carriers = 0
        for message in messages:
            steps = answer_steps(schema, message, subject, where)
            if steps is None:
                continue
            carriers += 1
            theirs, listed = steps[-1]
            t = theirs.type.args[0] if listed else theirs.type
            if subject.folded and (leaf_type(schema, t) != "string" or
                                   leaf_type(schema, mine.type) != "string" or mine.optional or
                                   any(listed for _, listed in steps)):
                raise SchemaError(f"{where}: subject= '{subject}' of '{request.tag}': '~' "
                                  "compares a text the request always carries with one outside "
                                  "any list")
            if subject.by_uuid and (subject.folded or leaf_type(schema, mine.type) != "string"
                                    or any(listed for _, listed in steps)):
                raise SchemaError(f"{where}: subject= '{subject}' of '{request.tag}': '@' "
                                  "compares a text of the request, where it is a uuid, with "
                                  "one outside any list")
            if not comparable(leaf_type(schema, t), leaf_type(schema, mine.type)):
                raise SchemaError(f"{where}: subject= field '{'.'.join(subject.request)}' is "
                                  f"{mine.type} in '{request.tag}' but {t} in '{message.tag}'")
        if not carriers:
            raise SchemaError(f"{where}: no answer of '{request.tag}' carries "
                              f"'{'.'.join(subject.answer)}' for subject=")


def record_fields_at(schema, message, path):
    """The fields of the record the answer path's steps before its last reach (list steps
    through their elements); none when a step is missing or not a record."""
    fields = fields_of(message)
    for step in path:
        f = fields.get(step[:-2] if step.endswith("[]") else step)
        if f is None:
            return None
        t = f.type.args[0] if f.type.is_generic("list") and f.type.args else f.type
        record = record_of(schema, t)
        if record is None:
            return None
        fields = {g.key: g for g in record.fields}
    return fields


def repeats(schema, message, key, walked):
    """Where the answer carries the request's field `key`: at its top level, under a record or
    list the subject= paths already walk, or as the `id` of the record `X` for a field `X_id`."""
    if key in fields_of(message):
        return key
    for prefix in walked:
        fields = record_fields_at(schema, message, prefix)
        if fields is not None and key in fields:
            return ".".join(prefix + [key])
    if key.endswith("_id"):
        fields = record_fields_at(schema, message, [key[:-3]])
        if fields is not None and "id" in fields:
            return f"{key[:-3]}.id"
    return None


def check_repeated_fields(schema, request, decl, messages, where):
    """A field the request carries that an answer carries too names the subject, or the line
    says it does not (not=FIELD): no field is left to a default."""
    named = {s.request[0] for s in decl.subjects or [] if s.request}
    walked = {tuple(s.answer[:i]) for s in decl.subjects or [] for i in range(1, len(s.answer))}
    walked = [list(p) for p in sorted(walked)]
    fields = fields_of(request)
    for key in decl.not_subjects:
        if key not in fields:
            raise SchemaError(f"{where}: '{request.tag}' has no field '{key}' for not=")
        if key in named:
            raise SchemaError(f"{where}: '{key}' is in subject= and in not=")
        if not any(repeats(schema, m, key, walked) for m in messages):
            raise SchemaError(f"{where}: no answer of '{request.tag}' repeats '{key}': "
                              "no not= for it")
    for key in fields:
        if key in named or key in decl.not_subjects:
            continue
        for message in messages:
            carried = repeats(schema, message, key, walked)
            if carried is not None:
                path = key + ("?" if fields[key].optional else "")
                if carried != key:
                    path += "=" + carried
                raise SchemaError(f"{where}: '{message.tag}' repeats '{key}' of "
                                  f"'{request.tag}' as '{carried}': name it in subject= ({path}) "
                                  f"or say with not={key} that it is not the subject")


def check_absent(schema, request, subject, messages, where):
    """`!PATH`: an optional field some answer carries; one that names it is not the request's."""
    carriers = [steps for steps in (answer_steps(schema, m, subject, where) for m in messages)
                if steps is not None]
    if not carriers:
        raise SchemaError(f"{where}: no answer of '{request.tag}' carries "
                          f"'{'.'.join(subject.answer)}' for subject=")
    for steps in carriers:
        if any(listed for _, listed in steps) or not steps[-1][0].optional:
            raise SchemaError(f"{where}: subject= '!{'.'.join(subject.answer)}' of "
                              f"'{request.tag}' names a field every answer carries")


def check_each_answer_named(schema, request, decl, messages, where):
    """Where a request names its subject, each of its answers (and each message of its stream)
    carries one of the subjects: an answer that carries none would be taken whatever it is about
    (its refusals may name nothing)."""
    for message in messages:
        if decl.subjects and not any(answer_steps(schema, message, subject, where) is not None
                                     for subject in decl.subjects):
            raise SchemaError(f"{where}: '{message.tag}' answers '{request.tag}' but carries none "
                              "of its subject= fields: say where it names one (FIELD=PATH), or "
                              "subject=none:unmarked")


def check_fixed(schema, request, subject, messages, where):
    """`PATH:WORD`: a field some answer always carries, outside any list: a text, a bool and
    the word true or false, or a word of a list of words (an enum) and one of its words."""
    carriers = [(m, steps) for m, steps in ((m, answer_steps(schema, m, subject, where))
                                            for m in messages) if steps is not None]
    if not carriers:
        raise SchemaError(f"{where}: no answer of '{request.tag}' carries "
                          f"'{'.'.join(subject.answer)}' for subject=")
    for message, steps in carriers:
        leaf = leaf_type(schema, steps[-1][0].type)
        words = schema.unit_enums.get(leaf)
        if any(listed or f.optional for f, listed in steps) or \
                (leaf not in ("string", "bool") and words is None):
            raise SchemaError(f"{where}: subject= '{subject}' of '{request.tag}': "
                              f"'{'.'.join(subject.answer)}' of '{message.tag}' is not a text, "
                              "a bool or a word of a list it always carries")
        if words is not None and subject.value not in [v.tag for v in words.variants]:
            raise SchemaError(f"{where}: subject= '{subject}' of '{request.tag}': "
                              f"'{subject.value}' is not a word of {leaf}")
        if leaf == "bool" and subject.value not in ("true", "false"):
            raise SchemaError(f"{where}: subject= '{subject}' of '{request.tag}': "
                              f"'{'.'.join(subject.answer)}' is a bool: true or false")


def check_progress(decl, servers, where):
    """progress= names node messages that neither answer nor refuse the request, ends= the
    messages that end the stream its reply opens."""
    for key, tags in (("progress", decl.progress), ("ends", decl.ends)):
        if len(set(tags)) != len(tags):
            raise SchemaError(f"{where}: {key}= names a message twice")
        for tag in tags:
            if tag not in servers:
                raise SchemaError(f"{where}: unknown node message '{tag}'")
            if tag in decl.tags or tag in decl.refused:
                raise SchemaError(f"{where}: '{tag}' answers the request; {key}= names the "
                                  f"messages {'before' if key == 'progress' else 'after'} "
                                  "its answer")


def describe(refusal, by):
    what = "a refusal" if refusal else "a reply"
    return f"{what} paired by '{by}'" if by else f"{what} paired by its tag"


def desktop_waiters(answering):
    """The answering messages that wake a command of the desktop: all but the refusals paired by
    their tag. Such a refusal names no request of its own, and the desktop may wait for several
    of the requests it refuses at once, so it is routed by its rows as any other message."""
    return {tag: a for tag, a in answering.items() if not (a.refusal and a.by is None)}


def check_id_field(variant, key, where, what):
    f = fields_of(variant).get(key)
    if f is None:
        raise SchemaError(f"{where}: {what} '{variant.tag}' has no field '{key}' for by=")
    if f.type.name not in ID_TYPES or f.type.args or f.optional:
        raise SchemaError(f"{where}: by= field '{key}' of '{variant.tag}' is {f.type}"
                          f"{'?' if f.optional else ''}, not a string or uuid")
    return f.type.name
