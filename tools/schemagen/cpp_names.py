"""How schema names and literals are spelled in C++."""

BUILTINS = {
    "bool": "bool", "u8": "std::uint8_t", "u16": "std::uint16_t", "u32": "std::uint32_t",
    "u64": "std::uint64_t", "usize": "::korvel::codec::Usize", "i8": "std::int8_t",
    "i16": "std::int16_t", "i32": "std::int32_t", "i64": "std::int64_t", "f32": "float",
    "f64": "double", "string": "std::string", "uuid": "::korvel::json::Uuid",
    "timestamp": "::korvel::json::Timestamp", "json": "::korvel::json::Value",
    "bytes64": "::korvel::codec::Bytes",
}
GENERICS = {
    "list": "std::vector", "map": "::korvel::codec::StringMap",
    "omap": "::korvel::codec::OrderedMap", "umap": "::korvel::codec::UuidMap",
    "box": "::korvel::codec::Box", "patch": "::korvel::codec::Patch",
}
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "const", "continue", "default", "delete", "do", "double", "else", "enum", "explicit", "export",
    "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable",
    "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private", "protected",
    "public", "register", "return", "short", "signed", "sizeof", "static", "struct", "switch",
    "template", "this", "throw", "true", "try", "typedef", "typeid", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "while", "xor", "requires", "concept",
}


def cpp_string(text):
    out = ['"']
    for ch in text:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif o < 0x20 or o == 0x7F:
            out.append(f"\\x{o:02x}\"\"")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def json_text(text):
    """`text` as a JSON string, escaped as the text writer escapes it."""
    short = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n",
             "\f": "\\f", "\r": "\\r"}
    out = ['"']
    for ch in text:
        if ch in short:
            out.append(short[ch])
        elif ord(ch) < 0x20:
            out.append(f"\\u{ord(ch):04x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def same_bytes(text):
    """A compare of `k` (already known to have this length) with a literal; a constant length
    lets the compiler turn it into a few word compares."""
    n = len(text.encode())
    return f"std::memcmp(k.data(), {cpp_string(text)}, {n}) == 0" if n else "true"


def member_name(field):
    name = field.cpp_name or field.key
    return name + "_" if name in CPP_KEYWORDS else name


def camel(tag):
    return "".join(part[:1].upper() + part[1:] for part in tag.split("_"))


def snake(name):
    """TerminalKind -> terminal_kind: the namespace that holds an enum's variant payloads."""
    out = []
    for i, ch in enumerate(name):
        if ch.isupper() and i > 0 and (not name[i - 1].isupper() or
                                       (i + 1 < len(name) and name[i + 1].islower())):
            out.append("_")
        out.append(ch.lower())
    text = "".join(out)
    return text + "_" if text in CPP_KEYWORDS else text


def matcher(name_to_index, fallback, indent="    "):
    """A length switch, then byte compares, returning the index of `k`."""
    by_len = {}
    for text, idx in name_to_index:
        by_len.setdefault(len(text.encode()), []).append((text, idx))
    p = indent
    lines = [f"{p}switch (k.size()) {{"]
    for n in sorted(by_len):
        lines.append(f"{p}  case {n}:")
        entries = by_len[n]
        if len(entries) > 6 and n > 0:
            by_first = {}
            for text, idx in entries:
                by_first.setdefault(text[0], []).append((text, idx))
            lines.append(f"{p}    switch (k[0]) {{")
            for ch in sorted(by_first):
                lines.append(f"{p}      case '{ch}':")
                for text, idx in by_first[ch]:
                    lines.append(f"{p}        if ({same_bytes(text)}) return {idx};")
                lines.append(f"{p}        break;")
            lines.append(f"{p}    }}")
        else:
            for text, idx in entries:
                lines.append(f"{p}    if ({same_bytes(text)}) return {idx};")
        lines.append(f"{p}    break;")
    lines.append(f"{p}}}")
    lines.append(f"{p}return {fallback};")
    return lines
