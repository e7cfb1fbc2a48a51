"""The store list (core/files/store_list.h) as the tests read it: one entry per file the programs
keep, with its read bound, the mode of the folders made for it and its trust."""

import collections
import os
import re

STORE_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "files",
                          "store_list.h")
MIB = 1 << 20
FOLDER_MODES = {"kOwnerOnlyFolder": 0o700, "kOwnerWrittenFolder": 0o755}

# `trust` is None where the entry leaves it out; `anyone_because` is "" where it has none.
StoreEntry = collections.namedtuple("StoreEntry", "read_bound folder_mode trust anyone_because")


def literal_text(fragment):
    """The text of adjacent C++ string literals."""
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', fragment))


def store_entries():
    """file name -> StoreEntry, for every entry of the store list."""
    with open(STORE_LIST) as f:
        text = f.read()
    stores = {}
    for entry in re.findall(r"StoreEntry k\w+\{(.*?)\};", text, re.S):
        name = re.search(r'\.file = "([^"]+)"', entry).group(1)
        bound = re.search(r"\.read_bound = ([^,]+),", entry).group(1)
        # A number of MiB: "kMiB" or "64 * kMiB".
        factor = bound.replace("kMiB", "").replace("*", "").strip() or "1"
        folder_mode = re.search(r"\.folder_access = (\w+),", entry).group(1)
        trust = re.search(r"\.trust = StoreTrust::(\w+),", entry)
        reason = re.search(r"\.anyone_because =((?:\s*\"(?:[^\"\\]|\\.)*\")+)", entry)
        stores[name] = StoreEntry(int(factor) * MIB, FOLDER_MODES[folder_mode],
                                  trust.group(1) if trust else None,
                                  literal_text(reason.group(1)) if reason else "")
    return stores
