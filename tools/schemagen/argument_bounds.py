"""The bounds a desktop command's row states for its arguments: every text its most bytes, every
list of texts its most items as well, every number its range, each written on the row
(max_bytes=, max_items=, range=), none taken by default. A text's bound is a whole number or
one of the named sizes below, each stated once with its reason; a range's ends are whole numbers
(or "safe", the largest whole number a page's numbers hold exactly, and its negative)."""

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


def read_bounds(param, opts, one, where):
    """Takes max_bytes=, max_items= and range= out of `opts` into the parameter."""
    size = one(opts, "max_bytes", where)
    items = one(opts, "max_items", where)
    span = one(opts, "range", where)
    param.max_bytes = None if size is None else text_size(size, where)
    if items is not None:
        if not re.fullmatch(r"[1-9][0-9]*", items):
            raise DeclarationError(f"{where}: max_items= takes a whole number")
        param.max_items = int(items)
    if span is not None:
        param.minimum, param.maximum = number_range(span, where)


def check_bounds(param):
    """A value parameter states the bounds of its kind, and only those: a text its max_bytes=, a
    list of texts its max_items= too, a number its range= (or the clamp= it is brought into),
    within its type's."""
    where, t = param.where, param.type
    if param.injected:
        return
    text, listed = t in TEXT_TYPES, t == "list<string>"
    number = t in UNSIGNED + SIGNED + FLOATS
    if text and param.max_bytes is None:
        raise DeclarationError(f"{where}: a text states its bound: max_bytes=N or one of "
                               f"{', '.join(TEXT_SIZES)}")
    if listed and param.max_items is None:
        raise DeclarationError(f"{where}: a list of texts states its most items: max_items=N")
    if not text and param.max_bytes is not None:
        raise DeclarationError(f"{where}: max_bytes= is for a text")
    if not listed and param.max_items is not None:
        raise DeclarationError(f"{where}: max_items= is for a list of texts")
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
