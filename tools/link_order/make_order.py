#!/usr/bin/env python3
"""The link order of the code that reads and writes node messages.

A program links some ten megabytes of code, and the hundred or so functions a stream of node
messages runs through would otherwise lie wherever their translation units put them, spread over
megabytes: every message then touches more cache lines and pages of code than it needs. The
linker lays the functions an order file names first, side by side, busiest first.

  make_order.py BINARY CORPUS ORDER   runs BINARY (korvel_read_corpus) over CORPUS under callgrind
                                      and writes the functions it ran while reading and writing
                                      messages to ORDER, the busiest first
  make_order.py --check BINARY ORDER  fails if ORDER names a function BINARY no longer defines
                                      (renamed or gone: the order no longer lays it out)
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

# The entry points whose runs are counted: reading a message, both ways, and writing one.
ENTRY_POINTS = ("_ZN6korvel19read_server_message*", "_ZN6korvel25write_server_message_json*")
HEADER = """\
# The functions reading and writing node messages run, the busiest first: the linker lays them out
# side by side at the start of the program's code. Written by tools/link_order/make_order.py; run it
# again when the check test says a name is gone.
"""


def defined_functions(binary):
    out = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True,
                         check=True).stdout
    return {parts[2] for parts in (line.split() for line in out.splitlines())
            if len(parts) == 3 and parts[1] in "TtWw"}


def listed_functions(order):
    with open(order, encoding="utf-8") as f:
        return [line.split("#", 1)[0].strip() for line in f
                if line.split("#", 1)[0].strip()]


def self_costs(profile, binary):
    """Instructions each function of `binary` ran itself, from a callgrind profile."""
    names, objects = {}, {}
    costs = collections.Counter()
    ob = fn = None
    after_call = False
    ref = re.compile(r"\((\d+)\)(?: (.*))?")

    def resolve(table, text):
        m = ref.fullmatch(text)
        if not m:
            return text
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table[m.group(1)]

    with open(profile, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            key, sep, value = line.partition("=")
            if sep and key in ("ob", "cob"):
                obj = resolve(objects, value)
                if key == "ob":
                    ob = obj
            elif sep and key in ("fn", "cfn"):
                name = resolve(names, value)
                if key == "fn":
                    fn = name
            elif sep and key == "calls":
                after_call = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                if after_call:  # the cost of the call itself, counted in the callee
                    after_call = False
                elif fn and ob and os.path.realpath(ob) == binary:
                    fields = line.split()
                    if len(fields) >= 2:
                        costs[fn] += int(fields[1])
    return costs


def make(binary, corpus, order):
    binary = os.path.realpath(binary)
    with tempfile.TemporaryDirectory() as tmp:
        profile = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no",
                        f"--callgrind-out-file={profile}",
                        *(f"--toggle-collect={entry}" for entry in ENTRY_POINTS),
                        binary, corpus, "2"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        costs = self_costs(profile, binary)
    defined = defined_functions(binary)
    ranked = [name for name, cost in costs.most_common() if cost > 0 and name in defined]
    with open(order, "w", encoding="utf-8") as f:
        f.write(HEADER)
        f.writelines(name + "\n" for name in ranked)
    print(f"{order}: {len(ranked)} functions")


def check(binary, order):
    gone = [name for name in listed_functions(order) if name not in defined_functions(binary)]
    if gone:
        print(f"{order} names functions {binary} no longer defines; run "
              f"tools/link_order/make_order.py {binary} CORPUS {order} again:", file=sys.stderr)
        for name in gone:
            print("  " + name, file=sys.stderr)
        return 1
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "--check":
        return check(argv[2], argv[3])
    if len(argv) == 4:
        make(argv[1], argv[2], argv[3])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
