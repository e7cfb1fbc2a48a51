"""Where each declaration's code goes: the order of types within a family, and which families a
family's header needs."""

from schema_parser import SchemaError


def type_names(schema, t, out, through_box=True):
    """The declared types a field type names (aliases resolved)."""
    if t.name == "box" and not through_box:
        return
    target = schema.resolve(t.name)
    if target in schema.records or target in schema.unit_enums or target in schema.tagged_enums:
        out.add(target)
    for a in t.args:
        type_names(schema, a, out, through_box)


def boxed_names(schema, t, out):
    """The declared types that a field type holds in a box<...>."""
    if t.name == "box":
        type_names(schema, t.args[0], out)
    for a in t.args:
        boxed_names(schema, a, out)


def fields_of(schema, name):
    if name in schema.records:
        return schema.records[name].fields
    if name in schema.tagged_enums:
        return [f for v in schema.tagged_enums[name].variants if v.record for f in v.record.fields]
    return []


def direct_deps(schema, name, through_box):
    out = set()
    for f in fields_of(schema, name):
        type_names(schema, f.type, out, through_box)
    if name in schema.tagged_enums:
        for v in schema.tagged_enums[name].variants:
            if v.holds:
                out.add(schema.resolve(v.holds))
    return out


def document_types(schema):
    """The types the document road reads: those marked `document` and, through the fields of
    records, every type they hold. A tagged enum is buffered before it is read in a document,
    so the types of its variants are read on the buffered road and not reached from it."""
    roots = [n for n, d in list(schema.records.items()) + list(schema.tagged_enums.items())
             if d.document]
    reached = set()
    while roots:
        name = roots.pop()
        if name in reached:
            continue
        reached.add(name)
        if name in schema.records:
            for f in schema.records[name].fields:
                held = set()
                type_names(schema, f.type, held)
                roots += sorted(held - reached)
    return reached


def family_of(schema, name):
    return (schema.records.get(name) or schema.unit_enums.get(name)
            or schema.tagged_enums.get(name)).family


class Layout:
    def __init__(self, schema):
        self.s = schema
        self.order = self._sorted_types()
        self.by_family = {stem: [] for stem, _ in schema.families}
        for name in self.order:
            self.by_family[family_of(schema, name)].append(name)
        self.messages_by_family = {stem: {"server": [], "client": []} for stem, _ in schema.families}
        for direction, variants in schema.messages.items():
            for v in variants:
                self.messages_by_family[v.record.family][direction].append(v)
        self.aliases_by_family = {stem: [] for stem, _ in schema.families}
        for a in schema.aliases.values():
            self.aliases_by_family[a.family].append(a)
        self.held = {schema.resolve(v.holds) for e in schema.tagged_enums.values()
                     for v in e.variants if v.holds}
        self.documents = document_types(schema)
        self.family_deps = self._family_deps()
        self.boxed_by_family = self._boxed_by_family()

    def _sorted_types(self):
        done, doing, order = set(), [], []
        s = self.s

        def visit(n):
            if n in done:
                return
            if n in doing:
                cycle = doing[doing.index(n):] + [n]
                decl = s.records.get(n) or s.tagged_enums.get(n)
                raise SchemaError(f"{decl.file}:{decl.line}: type '{n}' contains itself "
                                  f"({' -> '.join(cycle)}); put a box<...> on the way")
            doing.append(n)
            for d in sorted(direct_deps(s, n, through_box=False)):
                visit(d)
            doing.pop()
            done.add(n)
            order.append(n)

        for n in s.order:
            visit(n)
        return order

    def _boxed_by_family(self):
        """Per family, its own records and tagged enums that some field of it holds boxed."""
        s = self.s
        out = {}
        for stem, names in self.by_family.items():
            found = set()
            for n in names:
                for f in fields_of(s, n):
                    boxed_names(s, f.type, found)
            out[stem] = sorted(n for n in found if n in names and n not in s.unit_enums)
        return out

    def _family_deps(self):
        s = self.s
        deps = {stem: set() for stem, _ in s.families}
        where = {}
        for stem in deps:
            names = set()
            for n in self.by_family[stem]:
                for d in direct_deps(s, n, through_box=True):
                    names.add((d, n))
            for msgs in self.messages_by_family[stem].values():
                for v in msgs:
                    for f in v.record.fields:
                        found = set()
                        type_names(s, f.type, found)
                        names |= {(d, v.tag) for d in found}
            for a in self.aliases_by_family[stem]:
                names.add((s.resolve(a.target), a.name))
            for d, user in names:
                other = family_of(s, d)
                if other != stem:
                    deps[stem].add(other)
                    where.setdefault((stem, other), (user, d))
        # Headers include each other, so families may not use each other's types both ways.
        state = {}

        def visit(stem, path):
            if state.get(stem) == "done":
                return
            if state.get(stem) == "doing":
                cycle = path[path.index(stem):] + [stem]
                a, b = cycle[0], cycle[1]
                user, used = where[(a, b)]
                raise SchemaError(f"families {' -> '.join(cycle)} use each other's types "
                                  f"({user} in {a} uses {used} of {b}); move a type so that "
                                  "one family only uses the other")
            state[stem] = "doing"
            for d in sorted(deps[stem]):
                visit(d, path + [stem])
            state[stem] = "done"

        for stem in deps:
            visit(stem, [])
        return deps
