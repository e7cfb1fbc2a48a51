"""The schema's model: what the parser produces and the emitters read."""

from dataclasses import dataclass, field
from typing import Optional


@dataclass
class TypeRef:
    """A field type: a builtin ('u16', 'string', ...), a named type, or a generic over one."""
    name: str                      # builtin name, declared type name, or generic kind
    args: list = field(default_factory=list)  # generic arguments (TypeRef)
    length: Optional[int] = None   # of a fixed-length array

    def is_generic(self, kind):
        return self.name == kind and len(self.args) == 1

    def __str__(self):
        if self.length is not None:
            return f"{self.name}<{self.args[0]}, {self.length}>"
        if self.args:
            return f"{self.name}<{', '.join(str(a) for a in self.args)}>"
        return self.name


@dataclass
class Field:
    key: str
    type: TypeRef
    optional: bool = False          # written `T?`
    default: Optional[str] = None   # the literal after `=`, as written
    omit: Optional[str] = None      # none | empty | false | default
    value_omit: Optional[str] = None  # the same, in place of `omit` when written into a JSON value
    aliases: list = field(default_factory=list)
    cpp_name: Optional[str] = None
    secret: bool = False            # diagnostic text shows only whether it is there
    line: int = 0


@dataclass
class Record:
    name: str                       # C++ type name (within its scope)
    fields: list
    expecting: str                  # "struct X" or "struct variant E::V"
    closed: bool = False
    line: int = 0
    file: str = ""
    family: str = ""                # the schema file's stem; its code is generated together
    document: bool = False          # read as a whole document (see Layout.documents)


@dataclass
class Subject:
    """One thing a request is about: the path of its field in the request, the path that names
    it in an answer (a step ending in "[]" is any element of a list), and whether the request
    may leave it out and then names nothing by it; or a field an answer about the request leaves
    out (`absent`, no request path); or a text field an answer about the request holds as the
    fixed word its line states (`value`, no request path)."""
    request: list
    answer: list
    where_set: bool = False
    absent: bool = False          # `!PATH`: an answer about the request leaves the field out
    value: Optional[str] = None   # `PATH:WORD`: an answer about the request holds WORD there
    folded: bool = False          # `FIELD~=PATH`: any letter case, and the answer carries it
    by_uuid: bool = False         # `FIELD@`: compared where the request writes it as a uuid

    def __str__(self):
        if self.absent:
            return "!" + ".".join(self.answer)
        if self.value is not None:
            return ".".join(self.answer) + ":" + self.value
        request = ".".join(self.request) + ("?" if self.where_set else "") + \
            ("@" if self.by_uuid else "") + \
            ("~" if self.folded else "")
        answer = ".".join(self.answer)
        return request if answer == ".".join(self.request) else f"{request}={answer}"


@dataclass
class ReplyDecl:
    """What a request declares of its answer: the node messages that answer it (the first is its
    reply type), the field that pairs them by the id the request carries (none: by the reply's
    tag), the messages that refuse it, the fields of the reply the desktop's answer takes, the
    fields that name the request's subject in its answers, and the messages of its stream."""
    tags: list
    by: Optional[str] = None
    refused: list = field(default_factory=list)
    answer: list = field(default_factory=list)  # "a" or "a.b" paths into the reply
    subjects: Optional[list] = None  # [] for subject=none, None when not said
    subject_reason: Optional[str] = None  # the word after subject=none:
    progress: list = field(default_factory=list)  # messages read before the reply
    ends: list = field(default_factory=list)  # messages that end the reply's stream
    not_subjects: list = field(default_factory=list)  # request fields an answer repeats that
    # do not name the request's subject (not=)
    file: str = ""
    line: int = 0


@dataclass
class Variant:
    tag: str
    cpp_name: str
    aliases: list = field(default_factory=list)
    record: Optional[Record] = None   # struct variant payload (may have no fields)
    holds: Optional[str] = None       # a separately declared record, flattened beside the tag
    line: int = 0
    reply: Optional[ReplyDecl] = None  # of a request that declares its answer
    no_reply: bool = False             # a request that nothing answers


@dataclass
class UnitEnum:
    name: str
    variants: list
    file: str = ""
    line: int = 0
    family: str = ""
    indexed: bool = False             # its position, as an unsigned integer, names a variant too


@dataclass
class TaggedEnum:
    name: str
    tag_key: str
    variants: list
    file: str = ""
    line: int = 0
    family: str = ""
    fallback: Optional[str] = None    # variant that every unknown tag reads as
    document: bool = False            # read as a whole document (see Layout.documents)
    all_tags: list = field(default_factory=list)  # every tag the matcher knows, in order


@dataclass
class Alias:
    """A second name of a declared type."""
    name: str
    target: str
    file: str = ""
    line: int = 0
    family: str = ""


@dataclass
class Schema:
    records: dict = field(default_factory=dict)       # name -> Record (top-level)
    unit_enums: dict = field(default_factory=dict)    # name -> UnitEnum
    tagged_enums: dict = field(default_factory=dict)  # name -> TaggedEnum
    messages: dict = field(default_factory=dict)      # 'server'/'client' -> list of Variant
    tag_lists: dict = field(default_factory=dict)     # 'server'/'client' -> list of tags
    aliases: dict = field(default_factory=dict)       # name -> Alias
    order: list = field(default_factory=list)         # declaration order of top-level names
    families: list = field(default_factory=list)      # (stem, path) of every schema file, in order

    def declared(self, name):
        """The record, unit enum or tagged enum a name stands for, through an alias."""
        if name in self.aliases:
            name = self.aliases[name].target
        return self.records.get(name) or self.unit_enums.get(name) or self.tagged_enums.get(name)

    def resolve(self, name):
        return self.aliases[name].target if name in self.aliases else name
