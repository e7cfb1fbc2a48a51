"""The bounds a desktop command's row states for its arguments: every text its most bytes (and
every text of a list of texts), every list and every map its most items, every number its range,
each written on the row (max_bytes=, max_items=, range=), none taken by default. A list whose
items start work (a race of routes, dials, lookups) may state as well how much of it is under
way at once (in_flight=), which its body takes from the declaration. A text's bound is a whole
number or one of the named sizes below, each stated once with its reason; a range's ends are
whole numbers (or "safe", the largest whole number a page's numbers hold exactly, and its
negative)."""

import re

from declaration_error import DeclarationError

TEXT_SIZES = {
    # an id, a name, a title, a label, a user: one line of a message
    "line": 1024,
    # a token, a password, a key (an RSA key's text is about 3,300 bytes)
    "secret": 16 * 1024,
    # a path or a file's name: the system's longest path
    "path": 4096,
    # an address of a service or a manifest
    "url": 8192,
    # what a user writes or pastes: a note, a message, a query, input for a terminal
    "text": 16 * 1024 * 1024,
    # a file's text, or its bytes in base64 (48 MiB of them): two thirds of what one page
    # message carries, so that the message's own bound never judges it first
    "file": 64 * 1024 * 1024,
}

# The largest number a page's numbers (IEEE doubles) hold exactly.
SAFE = 2 ** 53 - 1

TEXT_TYPES = ("string", "list<string>")
# The kinds that hold any number of values: each states its most items.
LIST_KINDS = ("list<", "map<", "omap<", "umap<")
UNSIGNED = ("u8", "u16", "u32", "u64", "usize")
SIGNED = ("i8", "i16", "i32", "i64")
FLOATS = ("f32", "f64")
TYPE_RANGE = {"u8": (0, 2 ** 8 - 1), "u16": (0, 2 ** 16 - 1), "u32": (0, 2 ** 32 - 1),
              "u64": (0, 2 ** 64 - 1), "usize": (0, 2 ** 64 - 1), "i8": (-2 ** 7, 2 ** 7 - 1),
              "i16": (-2 ** 15, 2 ** 15 - 1), "i32": (-2 ** 31, 2 ** 31 - 1),
              "i64": (-2 ** 63, 2 ** 63 - 1)}


def text_size(text, where):
    """max_bytes=N or a named size."""
    if text in TEXT_SIZES:
        return TEXT_SIZES[text]
    if re.fullmatch(r"[1-9][0-9]*", text):
        return int(text)
    raise DeclarationError(f"{where}: max_bytes= takes a whole number or one of "
                           f"{', '.join(TEXT_SIZES)}")


def range_end(text, where):
    if text in ("safe", "-safe"):
        return SAFE if text == "safe" else -SAFE
    if re.fullmatch(r"-?[0-9]+(\.[0-9]+)?", text):
        return float(text) if "." in text else int(text)
    raise DeclarationError(f"{where}: range= takes LOW..HIGH, each a number or safe")


def number_range(text, where):
    m = re.fullmatch(r"(.+?)\.\.(.+)", text)
    if not m:
        raise DeclarationError(f"{where}: range= takes LOW..HIGH")
    low, high = range_end(m.group(1), where), range_end(m.group(2), where)
    if low > high:
        raise DeclarationError(f"{where}: range= has its low end above its high end")
    return low, high


def is_list(t):
    return t.startswith(LIST_KINDS)


def whole_number(text, key, where):
    if not re.fullmatch(r"[1-9][0-9]*", text):
        raise DeclarationError(f"{where}: {key}= takes a whole number")
    return int(text)


def read_bounds(param, opts, one, where):
    """Takes max_bytes=, max_items=, in_flight= and range= out of `opts` into the parameter."""
    size = one(opts, "max_bytes", where)
    items = one(opts, "max_items", where)
    at_once = one(opts, "in_flight", where)
    span = one(opts, "range", where)
    param.max_bytes = None if size is None else text_size(size, where)
    if items is not None:
        param.max_items = whole_number(items, "max_items", where)
    if at_once is not None:
        param.in_flight = whole_number(at_once, "in_flight", where)
    if span is not None:
        param.minimum, param.maximum = number_range(span, where)


def check_bounds(param):
    """A value parameter states the bounds of its kind, and only those: a text its max_bytes=
    (each text of a list of texts too), a list or a map its max_items=, and at most that many
    in_flight=, a number its range= (or the clamp= it is brought into), within its type's."""
    where, t = param.where, param.type
    if param.injected:
        return
    text, listed = t in TEXT_TYPES, is_list(t)
    number = t in UNSIGNED + SIGNED + FLOATS
    if text and param.max_bytes is None:
        raise DeclarationError(f"{where}: a text states its bound: max_bytes=N or one of "
                               f"{', '.join(TEXT_SIZES)}")
    if listed and param.max_items is None:
        raise DeclarationError(f"{where}: a list states its most items: max_items=N")
    if not text and param.max_bytes is not None:
        raise DeclarationError(f"{where}: max_bytes= is for a text")
    if not listed and param.max_items is not None:
        raise DeclarationError(f"{where}: max_items= is for a list or a map")
    if param.in_flight is not None:
        if not t.startswith("list<"):
            raise DeclarationError(f"{where}: in_flight= is for a list")
        if param.in_flight > param.max_items:
            raise DeclarationError(f"{where}: in_flight= is more than the list's max_items=")
    has_range = param.minimum is not None
    if number and not has_range and param.clamp is None:
        raise DeclarationError(f"{where}: a number states its range: range=LOW..HIGH")
    if has_range and not number:
        raise DeclarationError(f"{where}: range= is for a number")
    if has_range and param.clamp is not None:
        raise DeclarationError(f"{where}: a number brought into clamp= states no range= besides")
    if has_range and t in TYPE_RANGE:
        low, high = TYPE_RANGE[t]
        if isinstance(param.minimum, float) or isinstance(param.maximum, float):
            raise DeclarationError(f"{where}: a whole number's range= has whole ends")
        if param.minimum < low or param.maximum > high:
            raise DeclarationError(f"{where}: range= lies outside what a {t} holds")
