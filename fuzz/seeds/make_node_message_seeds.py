#!/usr/bin/env python3
"""Writes the node-message seeds: the messages of the protocol's golden cases, marks filled in,
at most three of each tag (the first ones that read), one file each, named by tag and number;
a bare message for every tag the cases leave out; and the dictionary of every tag."""
import collections
import json
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parents[2]
out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "fuzz/seeds/node_messages"
out.mkdir(parents=True, exist_ok=True)
per_tag = collections.Counter()
for cases in sorted((root / "tests/protocol/cases").glob("*.cases")):
    marks, mode = {}, "message"
    for line in cases.read_text().splitlines():
        if line.startswith("read "):
            mode = line[5:].strip()
        elif line.startswith("mark "):
            _, name, value = line.split(" ", 2)
            marks[name] = value
        elif mode == "message" and line.startswith(("in: ", "out: ")):
            text = line.split(": ", 1)[1]
            for _ in range(4):
                for name in sorted(marks, key=len, reverse=True):
                    text = text.replace(name, marks[name])
            try:
                value = json.loads(text)
            except ValueError:
                continue
            tag = value.get("type") if isinstance(value, dict) else None
            if not isinstance(tag, str) or not re.fullmatch(r"[a-z0-9_]+", tag):
                continue
            if per_tag[tag] >= 3:
                continue
            per_tag[tag] += 1
            (out / f"{tag}-{per_tag[tag]}").write_text(text)
tags = sorted({line.split()[1] for schema in (root / "protocol/schema").glob("*.ks")
               for line in schema.read_text().splitlines() if line.startswith("server ")})
for tag in tags:
    if per_tag[tag] == 0:
        per_tag[tag] += 1
        (out / f"{tag}-1").write_text(json.dumps({"type": tag}, separators=(",", ":")))
dictionary = ["# Every node message tag, for the node-message target (-dict=fuzz/node_messages.dict)."]
dictionary += [json.dumps(json.dumps(tag)) for tag in tags]
(root / "fuzz/node_messages.dict").write_text("\n".join(dictionary) + "\n")
print(f"{sum(per_tag.values())} seeds of {len(per_tag)} tags in {out}")
