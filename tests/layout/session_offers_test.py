"""The bounds of what another program of the session hands the program, read from their one
declaration (core/session_offers.h): every kind has its row, in the kinds' order, with a reader
that exists, and every whole-data call of the toolkit names a reader that exists, or none."""
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DECLARATION = (ROOT / "core" / "session_offers.h").read_text()
KINDS = re.findall(r"^  (\w+),$", DECLARATION[DECLARATION.index("enum class Offer"):
                                              DECLARATION.index("};")], re.M)
ROW = re.compile(r'^\{Offer::(\w+), "([^"]*)", "([^"]*)", ([^,]+), std::chrono::milliseconds'
                 r'\((\d+)\), "([^"]*)"\},$', re.M)
FORM = re.compile(r'^\{R"re\((.*?)\)re",\s*"([^"]*)",\s*"([^"]*)"\},\s*$', re.M)


class SessionOffers(unittest.TestCase):
    def test_every_kind_has_one_row_in_order_with_a_reader_that_exists(self):
        rows = ROW.findall(DECLARATION)
        self.assertEqual([r[0] for r in rows], KINDS)
        for kind, name, reader, size, limit, past in rows:
            with self.subTest(row=kind):
                self.assertTrue(name and past)
                for module in reader.split():
                    self.assertTrue((ROOT / module).exists(), module + " does not exist")

    def test_every_whole_data_call_names_a_reader_that_exists(self):
        forms = FORM.findall(DECLARATION)
        self.assertTrue(forms)
        for pattern, what, readers in forms:
            with self.subTest(form=what):
                re.compile(pattern)
                for module in readers.split():
                    self.assertTrue((ROOT / module).exists(), module + " does not exist")


if __name__ == "__main__":
    unittest.main()
