"""The checks that judge a declared value (command_model.Value) once it is read as its type,
written once for every surface that reads JSON arguments: a text trimmed, or blank and so
counted as absent; the element and byte limits; the allowed values; the clamp; the number
bounds; and the value an absent one takes. A surface's reader calls them with what is its own:
the statement that refuses the call, its texts, and what an absent value becomes; and its
Reading: which JSON values count as absent (null, a value of another type)."""

from dataclasses import dataclass
from typing import Optional

from cpp_names import cpp_string


@dataclass(frozen=True)
class Reading:
    """Which JSON values a reader counts as absent. Null does for an optional value, and for a
    required one too where `null_absent` holds (the tools); where `lenient` holds, so does a
    value of another JSON type (the shell's plugins, a tool's lenient property), which
    otherwise refuses the call (the dispatcher's own commands, the tools)."""
    lenient: bool = False
    null_absent: bool = False

    def fails(self, v):
        """Whether reading the value may refuse the call: a lenient optional one never does."""
        return v.required or not self.lenient

    def absent_test(self, member):
        """The test of a JSON member, none where left out, that counts it as absent."""
        return f"{member} == nullptr || {member}->is_null()" if self.null_absent else \
            f"{member} == nullptr"

    def other_type(self, absent, refused):
        """The statement for a value of another JSON type: the absent one's, or the refusal."""
        return f"return {absent};" if self.lenient else refused


def held_type(v, t, always, outcome):
    """The C++ type a reader hands a value over as: none allowed unless it `always` has one, and
    a late value's outcome kept whole in the surface's `outcome` type."""
    t = t if always else f"std::optional<{t}>"
    return f"{outcome}<{t}>" if v.late else t


def default_literal(v, t):
    """The C++ value of a default= as written: a text quoted, any other value as it stands."""
    return f"std::string({cpp_string(v.default)})" if t == "std::string" else v.default


def blank(text):
    """Whether the text is of white space only."""
    return f"trim_white_space({text}).empty()"


def clamped(v, t, number):
    """The number brought into the value's clamp= range."""
    return f"std::clamp<{t}>({number}, {v.clamp[0]}, {v.clamp[1]})"


@dataclass(frozen=True)
class Texts:
    """What a surface says when a value of the right type is refused: too many elements, a text
    too long, a value outside the allowed ones, a number outside the bounds."""
    too_many: Optional[str] = None
    too_long: Optional[str] = None
    not_allowed: Optional[str] = None
    beyond: Optional[str] = None


class ValueChecks:
    """The statements judging a value held as `std::optional<T> value`, in their fixed order."""

    def __init__(self, refusal):
        self.refusal = refusal  # the refused call, with {} for the text as a C++ expression

    def refuse(self, text):
        return f"return {self.refusal.format(text)};"

    @staticmethod
    def fallback(v, t, plain):
        """What an absent value becomes: its default, the type's empty value when it always has
        one, or none."""
        if v.default is not None:
            return default_literal(v, t)
        return f"{t}{{}}" if plain else "std::nullopt"

    def judged(self, v, t, absent, texts, container=None, bounds=True):
        """The checks the value declares; `container` is "map" or "list" when the allowed
        values bound each entry or element; `bounds` is false where the handler judges the
        allowed values and the bounds itself."""
        lines = []
        if v.trim and container == "list":
            # Each text of a list is taken trimmed, and a blank one is left out.
            lines += ["  std::vector<std::string> kept;",
                      "  for (const std::string& item : *value) {",
                      "    std::string text(trim_white_space(item));",
                      "    if (!text.empty()) kept.push_back(std::move(text));",
                      "  }",
                      "  *value = std::move(kept);"]
        elif v.trim:
            lines += ["  *value = std::string(trim_white_space(*value));",
                      f"  if (value->empty()) return {absent};"]
        elif v.nonblank:
            lines.append(f"  if ({blank('*value')}) return {absent};")
        # A value kept as sent was counted as sent, before it was read.
        if v.max_items is not None and t != "json::Value":
            lines.append(f"  if (value->size() > {v.max_items}) "
                         f"{self.refuse(cpp_string(texts.too_many))}")
        if v.max_bytes is not None:
            lines.append(f"  if (value->size() > {v.max_bytes}) "
                         f"{self.refuse(cpp_string(texts.too_long))}")
        lines += self.allowed(v, container, texts) if bounds else []
        if v.clamp:
            lines.append(f"  *value = {clamped(v, t, '*value')};")
        if bounds:
            lines += self.within(v, t, texts)
        return lines

    def allowed(self, v, container, texts):
        """The allowed values: of the value itself, or of each element of a list or entry of a
        map."""
        enum = v.enum
        if not enum:
            return []
        refused = self.refuse(cpp_string(texts.not_allowed))
        if container == "map":
            test = " || ".join(f"entry.second == {cpp_string(e)}" for e in enum)
            return ["  for (const auto& entry : *value) {", f"    if (!({test})) {refused}", "  }"]
        if container == "list":
            test = " || ".join(f"item == {cpp_string(e)}" for e in enum)
            return ["  for (const auto& item : *value) {", f"    if (!({test})) {refused}", "  }"]
        test = " || ".join(f"*value == {cpp_string(e)}" for e in enum)
        return [f"  if (!({test})) {refused}"]

    def within(self, v, t, texts):
        """The bounds; an unsigned value is never below zero, so that bound only shows in a
        listing."""
        lines = []
        minimum, maximum = v.minimum, v.maximum
        if minimum is not None and not (t.startswith("std::uint") and minimum <= 0):
            lines.append(f"  if (*value < {minimum}) {self.refuse(cpp_string(texts.beyond))}")
        if maximum is not None:
            lines.append(f"  if (*value > {maximum}) {self.refuse(cpp_string(texts.beyond))}")
        return lines
