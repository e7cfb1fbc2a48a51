"""Peers and nodes, profiles and known nodes, discovery findings, plugins."""

import json
import os

from harness import (Failed, Node, Row, Run, cached_file, declared_answer_bound, expect_count,
                     headless_run, home, item_id, program, write_json)

STAMP = "2026-01-01T00:00:00Z"
OWN_ID = "00000000-0000-4000-8000-0000000000aa"
IDENTITY = "ab" * 32


def node_id(at):
    return item_id("90de", at)


def host(at):
    return "10.%d.%d.%d" % (at >> 16 & 255, at >> 8 & 255, at & 255)


def peer(at, connected=True, address=None):
    address = address or host(at) + ":9178"
    return {"id": node_id(at), "display_name": "node-%d" % at, "role": "leader",
            "address": address, "peer_address": address, "connected": connected,
            "version": "1.15.71", "storage": None}


def cluster(peers):
    return {"type": "cluster_status", "cluster": {
        "node_id": OWN_ID, "display_name": "alpha", "version": "1.15.71",
        "addresses": ["10.255.255.254:9178"], "storage": None, "peers": peers}}


def cluster_status(n):
    return {"cluster_status": [cluster([peer(at) for at in range(n)])],
            "list_connected_clients": [{"type": "client_list", "clients": []}]}


ZONES = ["7a0e0000-0000-4000-8000-00000000000%d" % at for at in range(4)]


def zoned_cluster(n):
    """n peers spread over four trust zones, each zone controlled by the first."""
    answer = cluster([peer(at) for at in range(n)])
    answer["cluster"]["trust_zones"] = {
        "zones": [{"id": zone, "name": "zone-%d" % at, "controlled_by": [ZONES[0]]}
                  for at, zone in enumerate(ZONES)],
        "nodes": {node_id(at): ZONES[at % 4] for at in range(n)}}
    return {"cluster_status": [answer]}


def member(at):
    return {"node_id": node_id(at), "identity": "%064x" % at, "admitted": at % 5 != 0,
            "updated_at": 1767225600000 + at, "issuer": OWN_ID, "issuer_identity": IDENTITY,
            "signature": "%0128x" % at}


def members(n):
    return {"get_cluster_members": [{"type": "cluster_members",
                                     "records": [member(at) for at in range(n)]}]}


def doctor_cluster(n):
    """Pairs of peers on one host: the even one connected, the odd one an offline entry of
    another id left there, which the check reports as stale."""
    peers = [peer(at, connected=at % 2 == 0, address=host(at // 2) + ":9178")
             for at in range(n)]
    return {"cluster_status": [cluster(peers)],
            "get_ai_setup": [{"type": "ai_setup", "status": {
                "node_name": "alpha", "user": "ann", "enabled": True, "agent_sync": "two_way",
                "cli_auto_update": True, "backup": {}, "checks": []}}]}


def discovered(n):
    return {"discover_nodes": [{"type": "discovered_nodes", "nodes": [
        {"address": "100.64.%d.%d:9178" % (at >> 8 & 255, at & 255), "hostname": "host-%d" % at,
         "reachable": True, "is_korvel_daemon": True, "daemon_version": "1.15.71",
         "display_name": "node-%d" % at} for at in range(n)]}]}


def plugin(at):
    pid = "plugin-%d" % at
    return {"id": pid, "source": {"kind": "git", "url": "https://example.com/%s.git" % pid},
            "commit": "0123456789abcdef0123456789abcdef01234567",
            "manifest": {"id": pid, "name": "Plugin %d" % at, "version": "1.0.0"},
            "manifest_hash": "sha256:%064x" % at, "enabled": at % 2 == 0, "removed": False,
            "created_at": STAMP, "updated_at": STAMP}


def plugins(n):
    return {"list_plugins": [{"type": "plugins", "plugins": [plugin(at) for at in range(n)]}]}


def output_holds(lines, texts=()):
    """Status 0, at least `lines` lines out and each of `texts` in it."""
    def check(status, out, err):
        missing = [t for t in texts if t.encode() not in out]
        if status != 0 or out.count(b"\n") < lines or missing:
            raise Failed("status %d, %d lines, missing %r: %s" % (
                status, out.count(b"\n"), missing, err.decode(errors="replace")[-200:]))
    return check


def requests_of(work, kind):
    """How many requests of that type the stand-in node recorded in this run."""
    with open(os.path.join(work, "record.jsonl"), encoding="utf-8") as f:
        return sum(1 for line in f if json.loads(line).get("type") == kind)


def cli_against_node(name, build, argv, lines, texts=lambda n: (), check=None, asks=None):
    """korvel's `argv` against a stand-in node answering from the fixture `build(n)`; with
    `asks`, the node must have been asked that many times (n + 1 for each connected node)."""
    def make(n, work):
        node = Node(work, cached_file(name, n, build))
        shown = (check or output_holds)(lines(n), texts(n))

        def checked(status, out, err):
            shown(status, out, err)
            if asks and requests_of(work, asks) != n + 1:
                raise Failed("%d %s requests for %d nodes" % (requests_of(work, asks), asks,
                                                              n + 1))
        return Run([program("korvel"), *argv], node.cli_env(home(work)), check=checked,
                   cleanup=[node.end])
    return make


def tool_answer_holds(count, texts):
    """A tool's answer (clipped past its 60,000 characters) with every one of `count` node ids, or
    the clip once they pass it."""
    def check(status, out, err):
        text = out.decode(errors="replace")
        shown = text.count("90de")
        if status != 0 or not all(t in text for t in texts) or (
                shown < count and "... [clipped]" not in text):
            raise Failed("status %d, %d ids shown of %d: %s" % (
                status, shown, count, err.decode(errors="replace")[-200:]))
    return check


cli_cluster_status = cli_against_node("cluster", cluster_status, ["cluster-status"],
                                      lambda n: n + 4)
cli_clients = cli_against_node("cluster", cluster_status, ["clients", "ls"], lambda n: n + 6)
cli_doctor = cli_against_node(
    "doctor", doctor_cluster, ["doctor"], lambda n: n // 2,
    lambda n: ["%d of %d peers connected" % ((n + 1) // 2, n)] if n else [])
cli_zones = cli_against_node("zones", zoned_cluster, ["node", "zones"], lambda n: n + 4)
cli_clients_all = cli_against_node("cluster", cluster_status, ["clients", "ls", "--all"],
                                   lambda n: n + 8, asks="list_connected_clients")
cli_members = cli_against_node("members", members, ["node", "members"], lambda n: n)
cli_tool_cluster = cli_against_node("cluster", cluster_status,
                                    ["tool", "call", "korvel_cluster_status"], lambda n: n,
                                    lambda n: ['"peers"'], check=tool_answer_holds)
cli_tool_clients = cli_against_node("cluster", cluster_status,
                                    ["tool", "call", "korvel_app_clients"], lambda n: n,
                                    lambda n: ['"nodes"'], check=tool_answer_holds,
                                    asks="list_connected_clients")
cli_discover = cli_against_node("discovered", discovered, ["discover"], lambda n: n)
cli_plugins = cli_against_node("plugins", plugins, ["plugin", "ls"], lambda n: n)


# ---- the command line's stores


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, 0o600)
    os.chmod(os.path.dirname(path), 0o700)


def profiles_toml(n):
    parts = ['default = "p0"\n'] if n else []
    for at in range(n):
        parts.append('\n[profiles.p%d]\nhost = "%s"\nport = 9178\ntoken = "t%d"\n' %
                     (at, host(at), at))
    return "".join(parts)


def known_nodes_toml(n, first=0):
    return "".join('[nodes."%s:9178"]\nidentity = "%s"\nverified_at = "%s"\n\n' %
                   (host(at), IDENTITY, STAMP) for at in range(first, n))


def cli_store(file, text, argv, lines, after=None):
    """A korvel command on a store of n entries in its configuration folder; `after(n, path)`
    checks the file the command left."""
    def make(n, work):
        env = home(work)
        path = os.path.join(env["XDG_CONFIG_HOME"], "korvel", file)
        text_of_n = text(n)
        if text_of_n:
            write_text(path, text_of_n)
        check = output_holds(lines(n))

        def checked(status, out, err):
            check(status, out, err)
            if after:
                after(n, path)
        return Run([program("korvel"), *argv(n)], env, check=checked)
    return make


def entries_in(header, expected):
    def after(n, path):
        with open(path, encoding="utf-8") as f:
            held = f.read().count(header)
        if held != expected(n):
            raise Failed("%d entries saved, %d expected" % (held, expected(n)))
    return after


cli_profile_list = cli_store("profiles.toml", profiles_toml, lambda n: ["profile", "list"],
                             lambda n: n)
cli_profile_add = cli_store(
    "profiles.toml", profiles_toml,
    lambda n: ["profile", "add", "added", "--host", "10.9.9.9", "--port", "9178", "--token", "x"],
    lambda n: 1, entries_in("[profiles.", lambda n: n + 1))
cli_identity_list = cli_store("known_nodes.toml", known_nodes_toml, lambda n: ["identity", "list"],
                              lambda n: n)
# The entry forgotten is one more than the n kept, so the empty run forgets one too.
cli_identity_forget = cli_store(
    "known_nodes.toml", lambda n: known_nodes_toml(n + 1),
    lambda n: ["identity", "forget", host(n) + ":9178"], lambda n: 1,
    entries_in("[nodes.", lambda n: n))


def known_node_recorded(n, work):
    """First contact over TLS with a node the n entries do not hold: the store is read, the node
    verified with the token and the store written again with it."""
    env = home(work)
    path = os.path.join(env["XDG_CONFIG_HOME"], "korvel", "known_nodes.toml")
    if n:
        write_text(path, known_nodes_toml(n))
    node = Node(work, cached_file("cluster", 0, cluster_status), extra=("--tls",))
    env = node.cli_env(env)
    env["KORVEL_TLS"] = "true"
    shown = output_holds(3, ["No peers."])
    saved = entries_in("[nodes.", lambda n: n + 1)

    def check(status, out, err):
        shown(status, out, err)
        saved(n, path)
    return Run([program("korvel"), "cluster-status"], env, check=check, cleanup=[node.end])


# ---- the desktop's


def app_cluster_status(n, work):
    """The cluster's status that a connection asks for as it starts, forwarded to the front end
    as its event (what the cluster_status command would ask again)."""
    node = Node(work, cached_file("cluster", n, cluster_status))

    def steps(app):
        peers = app.wait_event("korvel:cluster-status")["payload"]["cluster"]["peers"]
        if len(peers) != n:
            raise Failed("%d peers answered" % len(peers))

    return headless_run(work, steps, node=node)


def app_plugins_list(n, work):
    node = Node(work, cached_file("plugins", n, plugins))

    def steps(app):
        held = json.loads(app.event_text("plugins_list", None, "korvel:plugins"))
        expect_count("plugins", len(held["payload"]["plugins"]), n)

    return headless_run(work, steps, node=node)


def desktop_profile(at):
    return {"name": "profile-%d" % at, "nodes": [{"address": host(at) + ":9178"}],
            "token": "token-%d" % at, "is_default": at == 0, "use_tls": False, "updated_at": 0}


def desktop_profiles(n):
    return [desktop_profile(at) for at in range(n)]


def profiles_store(work, n):
    """The desktop's profiles.json of n profiles, in the shell's configuration folder that the
    program reads its stores from."""
    env = home(work)
    folder = os.path.join(env["XDG_CONFIG_HOME"], "dev.tessim.korvel")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    if n:
        with open(cached_file("desktop-profiles", n, desktop_profiles), "rb") as f:
            text = f.read()
        path = os.path.join(folder, "profiles.json")
        with open(path, "wb") as f:
            f.write(text)
        os.chmod(path, 0o600)
    return env, os.path.join(folder, "profiles.json")


def app_get_profiles(n, work):
    env, _ = profiles_store(work, n)

    def steps(app):
        held = app.call("get_profiles")["ok"]
        if len(held) != n:
            raise Failed("%d profiles answered" % len(held))

    return headless_run(work, steps, env=env)


def app_save_profile(n, work):
    """The save that makes the list n profiles long (the empty run's makes it one): at the
    bound, the last profile the list may hold."""
    held = max(n - 1, 0)
    env, path = profiles_store(work, held)

    def steps(app):
        answer = app.call("save_profile", {"profile": desktop_profile(held) | {"is_default": False}})
        if "err" in answer:
            raise Failed("the save was refused: %s" % answer["err"][:200])
        with open(path, encoding="utf-8") as f:
            saved = json.load(f)
        if len(saved) != held + 1:
            raise Failed("%d profiles saved" % len(saved))

    return headless_run(work, steps, env=env)


def app_background_profiles(n, work):
    """A background connection for each of n saved profiles, all to one stand-in node."""
    node = Node(work, {})
    env, path = profiles_store(work, 0)
    write_json(path, [{"name": "profile-%d" % at, "nodes": [{"address": node.address}],
                       "token": Node.TOKEN, "is_default": False} for at in range(n)])
    os.chmod(path, 0o600)

    def steps(app):
        for at in range(n):
            app.call("connect_background_profile", {"profileName": "profile-%d" % at,
                                                    "addresses": [node.address],
                                                    "token": Node.TOKEN})
        expect_count("background connections", len(app.call("list_background_profiles")["ok"]),
                     n)

    run = headless_run(work, steps, env=env)
    run.cleanup.append(node.end)
    return run


# What one message may bring is bounded twice: 256 MiB of text in one WebSocket message, and the
# values read from it (a tape of 128 MiB, 8,388,608 values). Peers carry about 75 values each:
# 110,000 are read, 115,000 refused. Where a bound lies past 100,000 the sizes still stop there:
# each further size costs seconds a run, and the rows together run within 90 s.
PEERS = (100_000, "100,000 peers: the command line reads 110,000 and refuses 115,000 with \"the "
         "message holds more values than this program reads\" (128 MiB of values)")
PLUGINS = (100_000, "100,000 plugins: 175,000 are read and 200,000 refused (128 MiB of values); "
           "the sizes stop at 100,000 to keep the rows within their time")
FOUND = (100_000, "100,000 findings: 200,000 are read and a million refused (past the 8,388,608 "
         "values one text may hold); the sizes stop at 100,000 to keep the rows within their time")
MEMBERS = (100_000, "100,000 records: 400,000 are read, a million pass the 256 MiB one message "
           "may hold; the sizes stop at 100,000 to keep the rows within their time")
# A request and its answer for every connected node: a round trip each, so the sizes stop where
# the runs would take longer than the rest of the rows.
ASKED = (5_000, "5,000 connected nodes: one request each to the node, a round trip apiece; "
         "larger sizes would take the rows past their 90 s")
# The command line reads at most 1 MiB of profiles.toml (about 67 bytes a profile) and of
# known_nodes.toml (about 142 bytes an entry); a size's file with one more entry stays below.
CLI_PROFILES = (15_000, "15,000 profiles: profiles.toml is read up to 1 MiB, about 67 bytes a "
                "profile")
KNOWN = (7_000, "7,000 known nodes: known_nodes.toml is read up to 1 MiB, about 142 bytes an "
         "entry")
# The desktop holds as many profiles as its profiles.json may list (read up to 64 MiB, about 140
# bytes a profile, and as many entries as its list may have), and get_profiles answers them all:
# its declared answer bound is that number.
PROFILES_BOUND = declared_answer_bound("get_profiles")
APP_PROFILES = (PROFILES_BOUND, "{:,} profiles: the most profiles.json lists and get_profiles "
                "answers".format(PROFILES_BOUND))

# The desktop keeps at most 64 background connections at once.
BACKGROUND = (64, "64 background connections: the most the application keeps at once")

ROWS = [
    Row("korvel cluster-status: peers", cli_cluster_status, *PEERS),
    Row("korvel clients ls: cluster nodes", cli_clients, *PEERS),
    Row("korvel clients ls --all: each connected node asked", cli_clients_all, *ASKED),
    Row("korvel node zones: nodes in trust zones", cli_zones, *PEERS),
    Row("korvel tool call korvel_cluster_status: peers", cli_tool_cluster, *PEERS),
    Row("korvel tool call korvel_app_clients: each connected node asked",
        cli_tool_clients, *ASKED),
    Row("korvel node members: membership records", cli_members, *MEMBERS),
    Row("korvel doctor: cluster check over peers", cli_doctor, *PEERS),
    Row("korvel discover: discovery findings", cli_discover, *FOUND),
    Row("korvel plugin ls: plugins", cli_plugins, *PLUGINS),
    Row("korvel profile list: profiles", cli_profile_list, *CLI_PROFILES),
    Row("korvel profile add: profiles", cli_profile_add, *CLI_PROFILES),
    Row("korvel identity list: known nodes", cli_identity_list, *KNOWN),
    Row("korvel identity forget: known nodes", cli_identity_forget, *KNOWN),
    Row("korvel cluster-status over TLS: known nodes read, a new one recorded",
        known_node_recorded, *KNOWN),
    Row("korvel_app connect: peers in the cluster-status event", app_cluster_status, *PEERS),
    Row("korvel_app plugins_list: plugins", app_plugins_list, *PLUGINS),
    Row("korvel_app get_profiles: profiles", app_get_profiles, *APP_PROFILES),
    Row("korvel_app save_profile: profiles", app_save_profile, *APP_PROFILES),
    Row("korvel_app connect_background_profile: background connections",
        app_background_profiles, *BACKGROUND, sizes=[16, 32, 64]),
]
