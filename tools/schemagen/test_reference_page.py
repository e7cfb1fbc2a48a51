"""The committed reference page of the desktop's commands is whole: every declared command has
its section, with its arguments and its answer, and every type the page names is defined on it.
Read from the page and the declaration files themselves, not through the emitter that writes
the page, so a page the emitter left short fails here."""
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = ROOT / "docs" / "headless-commands.md"
DECLARATIONS = ROOT / "app" / "commands" / "declarations"


def declared_commands():
    names = []
    for path in sorted(DECLARATIONS.glob("*.kc")):
        for line in path.read_text(encoding="utf-8").splitlines():
            m = re.match(r"\s+command (\S+) (in_task_pool|on_calling_thread)\b", line)
            if m:
                names.append(m.group(1))
    return names


def sections(text):
    """{heading: its text} of the page's "### " sections."""
    parts = re.split(r"^### (.+)$", text, flags=re.M)
    return {parts[i]: parts[i + 1] for i in range(1, len(parts), 2)}


class ReferencePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = PAGE.read_text(encoding="utf-8")
        cls.sections = sections(cls.text)

    def test_every_command_has_its_arguments_and_its_answer(self):
        commands = declared_commands()
        self.assertGreater(len(commands), 400)
        missing = [c for c in commands if f"`{c}`" not in self.sections]
        self.assertEqual(missing, [])
        for name in commands:
            body = self.sections[f"`{name}`"]
            with self.subTest(command=name):
                self.assertRegex(body, r"(?m)^- ")  # its arguments, headers and body, or none
                answer = re.search(r"(?m)^Answers (.+)$", body)
                self.assertIsNotNone(answer)
                self.assertNotIn("what its handler gives", answer.group(1))

    def test_every_type_named_is_defined(self):
        defined = {m.lower() for m in re.findall(r"(?m)^### Type `(\w+)`$", self.text)}
        linked = set(re.findall(r"\]\(#type-(\w+)\)", self.text))
        self.assertEqual(sorted(linked - defined), [])
        # A type in an argument's, a field's or an answer's text is a link to its definition.
        unlinked = []
        for line in self.text.splitlines():
            if not line.startswith(("- `", "Answers ")):
                continue
            here = set(re.findall(r"\]\(#type-(\w+)\)", line))
            for shown in re.findall(r"`([A-Za-z0-9_<>, ]+)`", line):
                unlinked += [(name, line) for name in re.findall(r"\b[A-Z]\w*", shown)
                             if name.lower() not in here]
        self.assertEqual(unlinked, [])

if __name__ == "__main__":
    unittest.main()
