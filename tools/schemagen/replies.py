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
        answers = [servers[t] for t in decl.tags + decl.refused]
        check_about(request, decl, answers, where)
        check_progress(decl, servers, where)
    return out


def is_subject_key(key):
    return key.endswith("_id") or key == "path"


def same_type(a, b):
    return str(a.type) == str(b.type)


def subject_fields(request, answers):
    """The fields of `answers` that may name what `request` is about: an id or a path that the
    request carries too, of the same type."""
    own = fields_of(request)
    found = []
    for message in answers:
        for key, f in fields_of(message).items():
            if is_subject_key(key) and key in own and same_type(f, own[key]) and key not in found:
                found.append(key)
    return found


def check_about(request, decl, answers, where):
    """about= names fields the request carries, each carried by some answer with the same type;
    a request whose answers carry a subject field of its own says about= either way, unless
    by= pairs it."""
    if decl.about is None:
        subjects = subject_fields(request, answers)
        if subjects and decl.by is None:
            raise SchemaError(f"{where}: the answers of '{request.tag}' carry its "
                              f"{', '.join(subjects)}: say what they are about with about=FIELD "
                              "(several with commas), or about=none")
        return
    if decl.about and decl.by is not None:
        raise SchemaError(f"{where}: by= already pairs '{request.tag}' with its answers; no about=")
    own = fields_of(request)
    if len(set(decl.about)) != len(decl.about):
        raise SchemaError(f"{where}: about= names a field twice")
    for key in decl.about:
        mine = own.get(key)
        if mine is None:
            raise SchemaError(f"{where}: request '{request.tag}' has no field '{key}' for about=")
        if mine.optional:
            raise SchemaError(f"{where}: about= field '{key}' of '{request.tag}' is optional: "
                              "a request that may leave it out names no subject by it")
        carriers = [m for m in answers if key in fields_of(m)]
        if not carriers:
            raise SchemaError(f"{where}: no answer of '{request.tag}' carries '{key}' for about=")
        for message in carriers:
            theirs = fields_of(message)[key]
            if not same_type(theirs, mine):
                raise SchemaError(f"{where}: about= field '{key}' is {mine.type} in "
                                  f"'{request.tag}' but {theirs.type} in '{message.tag}'")


def check_progress(decl, servers, where):
    """progress= names node messages that neither answer nor refuse the request."""
    if len(set(decl.progress)) != len(decl.progress):
        raise SchemaError(f"{where}: progress= names a message twice")
    for tag in decl.progress:
        if tag not in servers:
            raise SchemaError(f"{where}: unknown node message '{tag}'")
        if tag in decl.tags or tag in decl.refused:
            raise SchemaError(f"{where}: '{tag}' answers the request; progress= names the "
                              "messages before its answer")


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
