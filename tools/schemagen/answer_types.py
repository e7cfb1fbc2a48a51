"""The answer of a desktop command whose handler writes it, as its row declares it with
answers=SHAPE, so that the reference page can say what every command answers:

    null                          the JSON null
    bytes                         bytes, answered as "ok_base64" (their Base64) in place of "ok"
    TYPE                          a schema type: a scalar, a declared record or enum, list<...>,
                                  map<...>, as a parameter's type is written
    {key: SHAPE, key?: SHAPE}     an object of those keys; key? may be left out
    list<SHAPE>                   a list of objects, where SHAPE is one
    SHAPE | SHAPE                 one or the other (a saved path | null)

This stage reads the text, checks the types it names against the schema, and writes the shape
as the page shows it."""

import re
from dataclasses import dataclass, field
from typing import Optional

from declaration_error import DeclarationError
from reference_types import linked, names_in

TOKEN = re.compile(r"\s*([{}<>,:|?]|[A-Za-z_][A-Za-z0-9_]*|[0-9]+)")


@dataclass
class Shape:
    kind: str                              # null | bytes | type | object | list | either
    type: Optional[object] = None          # of a type: its TypeRef
    members: list = field(default_factory=list)  # of an object: (key, optional, Shape)
    options: list = field(default_factory=list)  # of either: the Shapes; of list: the element


def tokens(text, where):
    out, at = [], 0
    while at < len(text):
        if text[at:].strip() == "":
            break
        m = TOKEN.match(text, at)
        if not m:
            raise DeclarationError(f"{where}: answers= cannot read '{text[at:].strip()}'")
        out.append(m.group(1))
        at = m.end()
    return out


class ShapeReader:
    def __init__(self, text, where, types):
        self.text = text
        self.where = where
        self.types = types
        self.words = tokens(text, where)
        self.at = 0

    def fault(self, what):
        return DeclarationError(f"{self.where}: answers={self.text}: {what}")

    def peek(self):
        return self.words[self.at] if self.at < len(self.words) else None

    def take(self, expected=None):
        word = self.peek()
        if word is None:
            raise self.fault("it ends too soon")
        if expected is not None and word != expected:
            raise self.fault(f"expected '{expected}'")
        self.at += 1
        return word

    def whole(self):
        shape = self.either()
        if self.peek() is not None:
            raise self.fault(f"'{self.peek()}' follows the answer")
        return shape

    def either(self):
        options = [self.single()]
        while self.peek() == "|":
            self.take("|")
            options.append(self.single())
        return options[0] if len(options) == 1 else Shape("either", options=options)

    def single(self):
        if self.peek() == "{":
            return self.object()
        word = self.take()
        if word in ("null", "bytes"):
            return Shape(word)
        if word == "list" and self.peek() == "<" and self.words[self.at + 1: self.at + 2] == ["{"]:
            self.take("<")
            element = self.object()
            self.take(">")
            return Shape("list", options=[element])
        text = word + self.type_rest()
        return Shape("type", type=self.types.parse(text, self.where))

    def type_rest(self):
        """The <...> of a schema type, as its text."""
        if self.peek() != "<":
            return ""
        depth, out = 0, ""
        while True:
            word = self.take()
            depth += {"<": 1, ">": -1}.get(word, 0)
            out += word + (" " if word == "," else "")
            if depth == 0:
                return out

    def object(self):
        self.take("{")
        members, keys = [], set()
        while self.peek() != "}":
            key = self.take()
            optional = self.peek() == "?"
            if optional:
                self.take("?")
            self.take(":")
            if key in keys:
                raise self.fault(f"key '{key}' given twice")
            keys.add(key)
            members.append((key, optional, self.either()))
            if self.peek() != "}":
                self.take(",")
        self.take("}")
        if not members:
            raise self.fault("an object names its keys")
        return Shape("object", members=members)


def read_answer(text, where, types):
    """The Shape of an answers= text, its types checked against the schema."""
    return ShapeReader(text, where, types).whole()


def shape_names(shape):
    """The declared types a shape names."""
    if shape.kind == "type":
        return names_in(shape.type)
    parts = [m[2] for m in shape.members] + shape.options
    out = []
    for part in parts:
        out += [n for n in shape_names(part) if n not in out]
    return out


def shape_words(shape):
    """A shape as the page writes it."""
    if shape.kind == "null":
        return "null"
    if shape.kind == "bytes":
        return "bytes, as `\"ok_base64\"` (their Base64) in place of `\"ok\"`"
    if shape.kind == "type":
        return linked(shape.type)
    if shape.kind == "either":
        return " or ".join(shape_words(o) for o in shape.options)
    if shape.kind == "list":
        return "a list of " + shape_words(shape.options[0])
    keys = ", ".join(f"`{key}`{' (*optional*)' if optional else ''}: {shape_words(value)}"
                     for key, optional, value in shape.members)
    return "{" + keys + "}"
