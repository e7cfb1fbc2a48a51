"""The named schema types a reference page shows, each defined once on the page: the types its
arguments and answers name, and every type those name in turn. This stage writes a type as the
page shows it (its text, with a link to the definition of each declared type in it) and writes
the definitions: a record's keys, an enum's texts, a tagged enum's variants and their keys."""

from cpp_names import BUILTINS

# The shapes a type may take around the types it holds.
CONTAINERS = ("list", "array", "map", "omap", "umap", "box", "patch")


def anchor(name):
    """The page's anchor of a type's definition (its heading "Type `NAME`")."""
    return "type-" + name.lower()


def type_text(t):
    """A TypeRef as the declarations write it."""
    if not t.args:
        return t.name
    inner = ", ".join(type_text(a) for a in t.args)
    if t.length is not None:
        inner += f", {t.length}"
    return f"{t.name}<{inner}>"


def names_in(t):
    """The declared types a TypeRef names, in order, each once."""
    out = []
    if not t.args and t.name not in BUILTINS:
        out.append(t.name)
    for arg in t.args:
        out += [n for n in names_in(arg) if n not in out]
    return out


def linked(t):
    """A type as the page shows it: its text, then a link to each declared type in it."""
    names = names_in(t)
    text = f"`{type_text(t)}`"
    if not names:
        return text
    if names == [type_text(t)]:
        return f"[{text}](#{anchor(t.name)})"
    return text + " (" + ", ".join(f"[`{n}`](#{anchor(n)})" for n in names) + ")"


class TypeDefinitions:
    """The definitions of the declared types a page names, and of the types they name."""

    def __init__(self, schema):
        self.s = schema

    def closure(self, names):
        """Every declared type of `names`, and the ones their fields and variants name."""
        seen, todo = [], list(names)
        while todo:
            name = todo.pop(0)
            if name in seen:
                continue
            seen.append(name)
            todo += self.named_by(name)
        return sorted(seen)

    def named_by(self, name):
        s = self.s
        if name in s.aliases:
            return [s.aliases[name].target]
        found = []
        for f in self.fields_of(name):
            found += names_in(f.type)
        if name in s.tagged_enums:
            found += [v.holds for v in s.tagged_enums[name].variants if v.holds]
        return found

    def fields_of(self, name):
        s = self.s
        if name in s.records:
            return s.records[name].fields
        if name in s.tagged_enums:
            return [f for v in s.tagged_enums[name].variants if v.record for f in v.record.fields]
        return []

    @staticmethod
    def field_line(f):
        words = [linked(f.type)]
        if f.optional:
            words.append("*optional* (absent or null: none)")
        if f.default == "default":
            words.append("absent: its type's empty value")
        elif f.default is not None and not (f.optional and f.default == "none"):
            words.append(f"absent: {f.default}")
        if f.aliases:
            words.append("also read as " + ", ".join(f"`{a}`" for a in f.aliases))
        return f"- `{f.key}`: " + "; ".join(words)

    def fields_lines(self, fields, none_text):
        return [self.field_line(f) for f in fields] if fields else [f"- {none_text}"]

    def definition(self, name):
        s = self.s
        out = [f"### Type `{name}`", ""]
        if name in s.aliases:
            target = s.aliases[name].target
            out.append(f"Another name of [`{target}`](#{anchor(target)}).")
        elif name in s.records:
            record = s.records[name]
            closed = " (a key not named here is refused)" if record.closed else ""
            out += [f"An object{closed} with the keys:", ""]
            out += self.fields_lines(record.fields, "no keys")
        elif name in s.unit_enums:
            enum = s.unit_enums[name]
            texts = ", ".join(f'"{v.tag}"' for v in enum.variants)
            position = " (or its position in this list, from 0)" if enum.indexed else ""
            out.append(f"One of the texts {texts}{position}.")
        else:
            tagged = s.tagged_enums[name]
            out += [f"An object whose `{tagged.tag_key}` names its kind:", ""]
            for v in tagged.variants:
                if v.holds:
                    keys = f"the keys of [`{v.holds}`](#{anchor(v.holds)})"
                elif v.record and v.record.fields:
                    keys = "; ".join(self.field_line(f)[2:] for f in v.record.fields)
                else:
                    keys = "no other keys"
                out.append(f'- `"{v.tag}"`: {keys}')
        return out + [""]

    def section(self, names):
        """The page's section that defines `names` and the types they name."""
        if not names:
            return []
        out = ["## Types", "",
               "The named types of the arguments and answers above, and the types they name.",
               ""]
        for name in self.closure(names):
            out += self.definition(name)
        return out
