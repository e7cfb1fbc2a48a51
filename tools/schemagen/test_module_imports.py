"""The compiler's modules import one another one way: no two of them import each other."""
import ast
import pathlib
import unittest

HERE = pathlib.Path(__file__).resolve().parent


def imports_of(path, modules):
    tree = ast.parse(path.read_text(encoding="utf-8"))
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.module in modules:
            found.add(node.module)
        elif isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names if alias.name in modules)
    return found


class ModuleImports(unittest.TestCase):
    def test_no_two_modules_import_each_other(self):
        paths = {p.stem: p for p in HERE.glob("*.py") if not p.stem.startswith("test_")}
        imports = {name: imports_of(path, paths) for name, path in paths.items()}
        pairs = sorted((a, b) for a in imports for b in imports[a]
                       if a < b and a in imports.get(b, ()))
        self.assertEqual(pairs, [])


if __name__ == "__main__":
    unittest.main()
