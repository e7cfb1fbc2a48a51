#!/usr/bin/env python3
"""Writes the seeds of the headless-lines and tool-server targets from the declarations: one
headless line per desktop command with each argument given a value of its kind, and one request
line per agent tool for each tool server, after the requests every session begins with."""
import json
import pathlib
import re

root = pathlib.Path(__file__).resolve().parents[2]
seeds = root / "fuzz/seeds"


def camel(name):
    head, *rest = name.split("_")
    return head + "".join(part.title() for part in rest)


def sample(kind):
    if kind == "string":
        return "a"
    if kind == "bool":
        return True
    if re.fullmatch(r"[ui](8|16|32|64)|f32|f64", kind):
        return 1
    if kind.startswith("list") or kind.startswith("["):
        return []
    return {}


headless = seeds / "headless_lines"
headless.mkdir(parents=True, exist_ok=True)
commands = []
for declaration in sorted((root / "app/commands/declarations").glob("*.kc")):
    for line in declaration.read_text().splitlines():
        words = line.split()
        if line.startswith("  command "):
            commands.append((words[1], {}))
        elif line.startswith("    ") and commands and words and not words[0].startswith("["):
            if len(words) >= 2 and re.fullmatch(r"[a-z0-9_]+", words[0]):
                commands[-1][1][camel(words[0])] = sample(words[1])
for name, args in commands:
    line = json.dumps({"id": 1, "cmd": name, "args": args}, separators=(",", ":"))
    (headless / name).write_text("\n" + line + "\n")
(headless / "operations").write_text("\n" + "\n".join([
    '{"op":"window_event","window":"main","event":"moved","x":1,"y":2}',
    '{"op":"dialog_answer","dialog":1,"paths":["/a"]}',
    '{"op":"notification_click","target":"main"}',
    '{"op":"menu_choice","window":"main","item":"x"}',
    '{"op":"asset","path":"/index.html"}',
    '{"op":"exit"}']) + "\n")

servers = seeds / "tool_servers"
servers.mkdir(parents=True, exist_ok=True)
opening = ['{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}',
           '{"jsonrpc":"2.0","method":"notifications/initialized"}',
           '{"jsonrpc":"2.0","id":1,"method":"tools/list"}',
           '{"jsonrpc":"2.0","id":"p","method":"ping"}']
tools = sorted({line.split()[1] for declaration in (root / "client/mcp/declarations").glob("*.kc")
                for line in declaration.read_text().splitlines() if line.startswith("tool ")})
for server in range(4):
    (servers / f"{server}-opening").write_bytes(bytes([server]) + "\n".join(opening).encode() + b"\n")
    for tool in tools:
        call = json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                           "params": {"name": tool, "arguments": {}}}, separators=(",", ":"))
        (servers / f"{server}-{tool}").write_bytes(bytes([server]) + call.encode() + b"\n")
print(f"{len(commands)} commands, {len(tools)} tools")
