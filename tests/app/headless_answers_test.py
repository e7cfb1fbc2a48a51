"""What the desktop's commands answer is what their declarations say (answers=, the shape the
reference page shows): commands a script calls first, made on a fresh home, their answers held
to their declared shapes and to the schema's types those name."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "schemagen"))
from headless_harness import App, AppCase  # noqa: E402
from answer_types import read_answer  # noqa: E402
from command_parser import Reader  # noqa: E402
from param_types import ParamTypes, load_schema  # noqa: E402

PROJECT = "7e570000-0000-4000-8000-000000000001"
PROFILE = {"name": "home", "addresses": ["127.0.0.1:9178"], "token": "try-token",
           "is_default": True}
INTEGERS = {"u8": (0, 255), "u16": (0, 65535), "u32": (0, 2**32 - 1), "u64": (0, 2**64 - 1),
            "usize": (0, 2**64 - 1), "i8": (-128, 127), "i16": (-2**15, 2**15 - 1),
            "i32": (-2**31, 2**31 - 1), "i64": (-2**63, 2**63 - 1)}
TEXTS = ("string", "uuid", "timestamp", "bytes64")


def declared_answers():
    """{command: its answer's Shape}, and the schema they name."""
    folder = os.path.join(ROOT, "app", "commands", "declarations")
    schema_folder = os.path.join(ROOT, "protocol", "schema")
    schema = load_schema([os.path.join(schema_folder, n) for n in os.listdir(schema_folder)
                          if n.endswith(".ks")])
    types = ParamTypes(schema)
    reader = Reader()
    for name in sorted(os.listdir(folder)):
        if name.endswith(".kc"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                reader.read(name, f.read())
    return {c.name: read_answer(c.answers, c.where, types)
            for c in reader.desktop.commands if c.answers}, schema


class Conformance:
    """The faults of a JSON value against a shape or a schema type, each with its path."""

    def __init__(self, schema):
        self.s = schema

    def shape(self, shape, value, at):
        if shape.kind == "null":
            return [] if value is None else [f"{at}: {value!r} is not null"]
        if shape.kind == "type":
            return self.type(shape.type, value, at)
        if shape.kind == "either":
            tries = [self.shape(option, value, at) for option in shape.options]
            return [] if any(not t for t in tries) else min(tries, key=len)
        if shape.kind == "list":
            if not isinstance(value, list):
                return [f"{at}: {value!r} is not a list"]
            return [f for i, v in enumerate(value) for f in self.shape(shape.options[0], v,
                                                                       f"{at}[{i}]")]
        if not isinstance(value, dict):
            return [f"{at}: {value!r} is not an object"]
        faults = [f"{at}: unexpected key {k}" for k in value
                  if k not in {m[0] for m in shape.members}]
        for key, optional, member in shape.members:
            if key not in value:
                faults += [] if optional else [f"{at}: no {key}"]
            else:
                faults += self.shape(member, value[key], f"{at}.{key}")
        return faults

    def type(self, t, value, at):
        name = t.name
        if name in ("list", "array"):
            if not isinstance(value, list):
                return [f"{at}: {value!r} is not a list"]
            return [f for i, v in enumerate(value) for f in self.type(t.args[0], v, f"{at}[{i}]")]
        if name in ("map", "omap", "umap"):
            if not isinstance(value, dict):
                return [f"{at}: {value!r} is not an object"]
            return [f for k, v in value.items() for f in self.type(t.args[0], v, f"{at}.{k}")]
        if name in ("box", "patch"):
            return [] if value is None else self.type(t.args[0], value, at)
        if name == "json":
            return []
        if name == "bool":
            return [] if isinstance(value, bool) else [f"{at}: {value!r} is not a bool"]
        if name in TEXTS:
            return [] if isinstance(value, str) else [f"{at}: {value!r} is not a text"]
        if name in INTEGERS:
            low, high = INTEGERS[name]
            ok = isinstance(value, int) and not isinstance(value, bool) and low <= value <= high
            return [] if ok else [f"{at}: {value!r} is not a {name}"]
        if name in ("f32", "f64"):
            ok = isinstance(value, (int, float)) and not isinstance(value, bool)
            return [] if ok else [f"{at}: {value!r} is not a number"]
        return self.declared(self.s.resolve(name), value, at)

    def declared(self, name, value, at):
        s = self.s
        if name in s.unit_enums:
            tags = [v.tag for v in s.unit_enums[name].variants]
            return [] if value in tags else [f"{at}: {value!r} is no {name}"]
        if not isinstance(value, dict):
            return [f"{at}: {value!r} is not a {name} object"]
        if name in s.records:
            return self.fields(s.records[name].fields, value, at)
        tagged = s.tagged_enums[name]
        variant = next((v for v in tagged.variants if v.tag == value.get(tagged.tag_key)), None)
        if variant is None:
            return [f"{at}: {value.get(tagged.tag_key)!r} names no {name}"]
        if variant.holds:
            return self.fields(s.records[variant.holds].fields, value, at)
        return self.fields(variant.record.fields if variant.record else [], value, at)

    def fields(self, fields, value, at):
        faults = [f"{at}: unexpected key {k}" for k in value
                  if k not in {f.key for f in fields} | {a for f in fields for a in f.aliases}]
        for f in fields:
            if f.key not in value:
                if not f.optional and f.default is None and f.omit is None:
                    faults.append(f"{at}: no {f.key}")
            elif value[f.key] is None:
                if not (f.optional or f.type.name in ("json", "box", "patch")):
                    faults.append(f"{at}: {f.key} is null")
            else:
                faults += self.type(f.type, value[f.key], f"{at}.{f.key}")
        return faults

class DeclaredAnswers(AppCase):
    def test_first_commands_answer_their_declared_shapes(self):
        answers, schema = declared_answers()
        check = Conformance(schema)
        calls = [
            ("get_app_version", {}), ("get_app_build_date", {}), ("get_app_platform", {}),
            ("get_app_artifact_kind", {}), ("is_connected", {}), ("disconnect", {}),
            ("get_active_connection_info", {}), ("get_connection_snapshot", {}),
            ("save_profile", {"profile": PROFILE}), ("get_profiles", {}),
            ("list_background_profiles", {}), ("local_runtime_status", {}),
            ("list_detached_windows", {}), ("get_detached_window_context", {}),
            ("take_shell_open", {}),
            ("record_project_usage", {"projectId": PROJECT}), ("load_project_usage", {}),
            ("load_project_runners", {"projectId": PROJECT}),
            ("get_client_storage_info", {}), ("read_app_log", {"limit": 5}),
        ]
        self.app = App(self.home)
        for cmd, args in calls:
            with self.subTest(cmd=cmd):
                answer = self.app.call(cmd, args)
                self.assertIn("ok", answer, answer)
                self.assertEqual(check.shape(answers[cmd], answer["ok"], cmd), [])
        # The profile saved is one the list gives back, whole.
        profiles = self.app.call("get_profiles")["ok"]
        self.assertEqual([(p["name"], p["token"], p["is_default"]) for p in profiles],
                         [("home", "try-token", True)])

    def test_a_wrong_answer_is_caught(self):
        # The check itself: an answer off its shape names its fault.
        answers, schema = declared_answers()
        check = Conformance(schema)
        self.assertEqual(check.shape(answers["is_connected"], "yes", "is_connected"),
                         ["is_connected: 'yes' is not a bool"])
        self.assertEqual(check.shape(answers["get_profiles"], [dict(PROFILE, token=7)],
                                     "get_profiles"),
                         ["get_profiles[0].token: 7 is not a text"])
        self.assertEqual(check.shape(answers["get_profiles"], [{"name": "x"}], "get_profiles"),
                         ["get_profiles[0]: no token", "get_profiles[0]: no is_default"])
        self.assertEqual(check.shape(answers["get_active_connection_info"], {"address": "a"},
                                     "info"),
                         ["info: {'address': 'a'} is not null"])


if __name__ == "__main__":
    unittest.main()
