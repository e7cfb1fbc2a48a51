#!/usr/bin/env python3
"""`korvel workspace` against korvel-testnode: listing, details, changes, layouts, and opening a
layout in waves whose readiness targets are real listeners on loopback; in a network namespace of
its own (skipped, saying why, where none can be made), a port check that the kernel joins to
itself. Usage: workspaces_test.py KORVEL TESTNODE [CASES]"""

import http.server
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402
from namespace_run import run_command_in_namespace  # noqa: E402

KORVEL = TESTNODE = None
STAMP = "2026-01-02T03:04:05Z"
NODE = "90de0000-0000-4000-8000-000000000001"
WS = "3e550000-0000-4000-8000-00000000000a"
OTHER = "3e550000-0000-4000-8000-00000000000b"
LAYOUT = "1a000000-0000-4000-8000-000000000001"
BAD = "1a000000-0000-4000-8000-000000000002"
S = ["5107%04x-0000-4000-8000-000000000000" % i for i in range(40)]
RUNNING = "5e550000-0000-4000-8000-0000000000ff"
NEW1 = "5e550000-0000-4000-8000-000000000001"
NEW2 = "5e550000-0000-4000-8000-000000000002"
AGENT = "a9e70000-0000-4000-8000-000000000003"


def slot(i, name, kind="shell", **extra):
    return {"id": S[i], "name": name, "kind": kind, **extra}


def tree(slots):
    """A right-leaning chain of splits over the slots."""
    node = {"type": "leaf", "slot": slots[-1]}
    for s in reversed(slots[:-1]):
        node = {"type": "split", "direction": "horizontal", "ratio": 0.5,
                "children": [{"type": "leaf", "slot": s}, node]}
    return node


def layout(id_, name, slots):
    return {"id": id_, "name": name, "tree": tree(slots)}


def session(sid, name, layout_slot=None):
    info = {"id": sid, "name": name, "mode": "pty", "working_dir": "/w", "model": None,
            "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}
    if layout_slot:
        info["layout_slot"] = layout_slot
    return info


def started(sid):
    """A session the node started for a slot: named and placed as the request asked."""
    return session(sid, "{{request.name}}") | {"working_dir": "{{request.working_dir}}"}


def agent(aid):
    return {"id": aid, "title": "{{request.title}}", "provider": "claude", "model": None,
            "workspace_kind": "project", "workspace_dir": "/w", "session_id": None,
            "is_working": False, "awaiting_input": False, "background_tasks": [],
            "last_answer_at": None, "read_at": None, "created_at": STAMP, "updated_at": STAMP}


def opening_fixture(projects, addresses, peers=()):
    """A node with `projects` and nothing running, listing `addresses` and `peers`, that starts a
    session for every slot asked of it."""
    return {
        "list_projects": [{"type": "project_list", "projects": projects}],
        "list_sessions": [{"type": "session_list", "sessions": []}],
        "list_agents": [{"type": "agent_list", "agents": []}],
        "cluster_status": [{"type": "cluster_status", "cluster": {
            "node_id": NODE, "display_name": "here", "peers": list(peers),
            "addresses": addresses}}],
        "new_session": [{"type": "session_created", "session": started(NEW1)}]}


class Listeners:
    """A TCP port bound but not yet listening (connections are refused until `listen`), and an
    HTTP server that records the requests it answers."""

    def __init__(self, host="127.0.0.1"):
        self.tcp = socket.socket()
        self.tcp.bind((host, 0))
        self.tcp_port = self.tcp.getsockname()[1]
        self.seen = []
        seen = self.seen

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append((self.path, self.headers.get("Host")))
                self.send_response(500)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.http_port = self.http.server_address[1]
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def close(self):
        self.tcp.close()
        self.http.shutdown()
        self.http.server_close()


def bad_layouts():
    a, b = slot(10, "a"), slot(11, "b")
    return [
        ("cycle", [dict(a, after=[S[11]]), dict(b, after=[S[10]])],
         "layout `cycle` has an `after` cycle"),
        ("twice", [a, dict(b, id=S[10])], "slot id %s appears twice" % S[10]),
        ("many", [slot(i, "s%d" % i) for i in range(17)],
         "layout `many` has 17 slots, at most 16 are allowed"),
        ("unknown", [dict(a, after=[S[30]])],
         "slot `a` waits for %s, which is not in this layout" % S[30]),
        ("ftp", [dict(a, wait_for={"kind": "http", "url": "ftp://h/x"})],
         "slot `a`: wait_for url must be http(s)"),
    ]


def fixture(listeners):
    good = [
        slot(0, "db", "command", command="  pg  ", wait_for={"kind": "port",
                                                             "port": listeners.tcp_port}),
        slot(1, "web", "command", command="npm run dev", cwd="web", after=[S[0]],
             wait_for={"kind": "http",
                       "url": "http://localhost:%d/health?x=1" % listeners.http_port}),
        slot(2, "review", "agent", agent={"provider": "claude", "model": "opus"}, after=[S[0]]),
        slot(3, "logs", "shell"),
    ]
    bad = [layout("1a000000-0000-4000-8000-0000000000%02x" % (16 + i), name, slots)
           for i, (name, slots, _) in enumerate(bad_layouts())]
    project = {"id": WS, "name": "Shop", "working_dir": "/srv/shop", "created_at": STAMP,
               "last_active": STAMP, "node_id": None, "run_as_users": {"*": "bob", NODE: "al"},
               "default_shell": "zsh",
               "workspace": {"layouts": [layout(LAYOUT, "dev", good)] + bad,
                             "default_layout": LAYOUT}}
    other = {"id": OTHER, "name": "Empty", "working_dir": "/e", "created_at": STAMP,
             "description": "nothing here"}
    created = {"type": "project_created", "project": dict(other, name="{{request.name}}",
                                                          working_dir="{{request.working_dir}}")}
    return {
        "list_projects": [{"type": "project_list", "projects": [project, other]}],
        "list_sessions": [{"type": "session_list",
                           "sessions": [session(RUNNING, "renamed", S[3])]}],
        "list_agents": [{"type": "agent_list", "agents": []}],
        "cluster_status": [{"type": "cluster_status", "cluster": {
            "node_id": NODE, "display_name": "here", "peers": [], "addresses": ["10.0.0.9"]}}],
        "new_session": {"sequence": [
            [{"type": "session_created", "session": started(NEW1)}],
            [{"type": "session_created", "session": started(NEW2)}]]},
        "create_agent": [{"type": "agent_created", "agent": agent(AGENT)}],
        "create_project": [created],
        "update_project": [{"type": "project_updated", "project": project}],
        "delete_project": [{"type": "project_deleted", "project_id": "{{request.project_id}}"}],
        "list_project_import_candidates": [{"type": "project_import_candidates",
                                            "node_id": "{{request.node_id}}", "candidates": [
            {"path": "/a", "name": "a", "sources": ["claude", "codex"], "exists": True},
            {"path": "/b", "name": "b", "sources": ["codex"], "exists": False},
            {"path": "/c", "name": "c", "sources": ["claude"], "exists": True,
             "project_id": OTHER}]}],
        "import_projects": [{"type": "projects_imported", "node_id": "{{request.node_id}}",
                             "created": [dict(other, working_dir="/a")],
                             "skipped": [{"path": "/x", "reason": "already_project"}]}],
        "clone_project": [
            {"type": "project_clone_error", "request_id": OTHER, "node_id": NODE,
             "message": "another clone's failure"},
            {"type": "project_cloned", "request_id": "{{request.request_id}}", "node_id": NODE,
             "project": dict(other, name="repo", working_dir="/src/repo")}],
    }


class Workspaces(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.listeners = Listeners()
        cls.node = node_cli.Node(TESTNODE, fixture(cls.listeners))

    @classmethod
    def tearDownClass(cls):
        cls.node.close()
        cls.listeners.close()

    def korvel(self, *args):
        self.node.requests()
        return node_cli.run(KORVEL, self.node, list(args))

    def test_listing_and_details(self):
        code, out, err = self.korvel("workspace", "ls")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode().splitlines(), [
            "%-38s %-30s DIR" % ("ID", "NAME"),
            "%-38s %-30s /srv/shop" % (WS, "Shop"),
            "%-38s %-30s /e" % (OTHER, "Empty")])
        code, out, err = self.korvel("project", "get", WS)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(), "ID:      %s\nName:    Shop\nDir:     /srv/shop\n"
                         "Run as:  al (on %s)\nRun as:  bob\nShell:   zsh\n"
                         "Created: 2026-01-02 03:04:05 UTC\nActive:  2026-01-02 03:04:05 UTC\n"
                         % (WS, NODE))
        code, out, err = self.korvel("workspace", "get", S[5])
        self.assertEqual(code, 1)
        self.assertIn("project %s not found" % S[5], err)

    def test_changes(self):
        code, out, err = self.korvel("workspace", "new", "-n", "Blog", "-d", "/b", "--run-as",
                                     "  ", "--shell", " fish ")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(), "Project created: %s\n  Name: Blog\n  Dir:  /b\n"
                         "  Desc: nothing here\n" % OTHER)
        req = self.node.requests()[0]
        self.assertEqual((req["name"], req["working_dir"], req["run_as_users"],
                          req["default_shell"], req["description"], req["node_id"]),
                         ("Blog", "/b", {}, "fish", None, None))
        code, out, err = self.korvel("workspace", "update", WS, "--link", "ado:o/p/r",
                                     "--run-as", "eve")
        self.assertEqual(code, 0, err)
        req = self.node.requests()[0]
        self.assertEqual(req["repo_link"], {"host": "azure_devops", "repo": "o/p/r"})
        self.assertEqual(req["run_as_users"], {"*": "eve"})
        self.assertIsNone(req["name"])
        code, out, err = self.korvel("workspace", "update", WS, "--link", "gitlab:a/b")
        self.assertEqual(code, 1)
        self.assertIn("unknown host 'gitlab'", err)
        self.assertEqual(self.node.requests(), [])
        code, out, err = self.korvel("workspace", "rm", WS)
        self.assertEqual((code, out.decode()), (0, "Project %s deleted.\n" % WS))

    def test_import_lists_or_imports_the_folders_agents_know(self):
        code, out, err = self.korvel("workspace", "import")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(), "new      claude,codex   /a\nmissing  codex          /b\n"
                         "project  claude         /c\n")
        self.assertEqual([(r["type"], r.get("node_id")) for r in self.node.requests()],
                         [("cluster_status", None), ("list_project_import_candidates", NODE)])
        code, out, err = self.korvel("workspace", "import", "--all", "--node", OTHER)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(), "Imported Empty (%s) /a\nSkipped  /x (AlreadyProject)\n"
                         % OTHER)
        self.assertEqual(self.node.requests()[-1],
                         {"type": "import_projects", "node_id": OTHER, "paths": ["/a"]})

    def test_import_takes_paths_or_all_not_both(self):
        for args in (["--all", "/a"], ["/a", "--all", "--node", OTHER]):
            with self.subTest(args=args):
                code, out, err = self.korvel("workspace", "import", *args)
                self.assertEqual((code, out), (2, b""), err)
                self.assertIn("cannot be used with", err)
                self.assertEqual(self.node.requests(), [])

    def test_clone_waits_for_its_own_answer(self):
        code, out, err = self.korvel("workspace", "clone", "git@h:o/repo", "--path", "/src/repo",
                                     "--link", "o/repo", "--as", "bob")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(), "Cloning git@h:o/repo ...\nProject created: %s\n"
                         "  Name: repo\n  Dir:  /src/repo\n" % OTHER)
        req = self.node.requests()[-1]
        self.assertEqual((req["node_id"], req["run_as_user"], req["repo_link"], req["path"]),
                         (NODE, "bob", {"host": "github", "repo": "o/repo"}, "/src/repo"))
        self.assertNotIn("name", req)
        # A link that is no repository link is the parser's to refuse: nothing is asked.
        for link, reason in (("gitlab:a/b", "unknown host 'gitlab'"),
                             ("o/", "'o/' is not a repository link")):
            code, out, err = self.korvel("workspace", "clone", "u", "--path", "/p", "--link", link)
            self.assertEqual(code, 2)
            self.assertIn(reason, err)
            self.assertEqual(self.node.requests(), [])

    def test_layouts_lists_slots_in_leaf_order(self):
        code, out, err = self.korvel("workspace", "layouts", " shop ")
        self.assertEqual(code, 0, err)
        lines = out.decode().splitlines()
        self.assertEqual(lines[0], "%s  dev (default): db [command], web [command], "
                         "review [agent], logs [shell]" % LAYOUT)
        code, out, err = self.korvel("workspace", "layouts", "empty")
        self.assertEqual(out.decode(), "Workspace Empty has no saved layouts.\n")
        code, out, err = self.korvel("workspace", "layouts", "nope")
        self.assertEqual(code, 1)
        self.assertIn("no workspace named `nope`", err)

    def test_bad_layouts_are_refused_before_anything_starts(self):
        for name, _, message in bad_layouts():
            with self.subTest(layout=name):
                code, out, err = self.korvel("workspace", "open", "Shop", "--layout", name)
                self.assertEqual(code, 1)
                self.assertIn(message, err)
                types = [r["type"] for r in self.node.requests()]
                self.assertEqual(types, ["list_projects"])

    def test_open_starts_waves_after_the_readiness_of_the_one_before(self):
        self.node.requests()
        proc = subprocess.Popen([KORVEL, "workspace", "open", "Shop", "--timeout", "20"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.node.env())
        with process_end.killed_past(proc, node_cli.HUNG_AFTER):
            # The first wave is started; the port it waits for refuses connections, so nothing of
            # the second wave may be asked for until it listens.
            seen = []
            for _ in range(200):
                seen += self.node.requests()
                if any(r["type"] == "new_session" for r in seen):
                    break
                time.sleep(0.05)
            self.assertEqual([r["type"] for r in seen],
                             ["list_projects", "list_sessions", "list_agents", "cluster_status",
                              "new_session"])
            self.assertEqual(seen[-1]["command"], "  pg  ")
            self.assertEqual(seen[-1]["layout_slot"], S[0])
            time.sleep(1.2)  # a few refused attempts
            seen += self.node.requests()
            self.assertEqual(len(seen), 5, seen)
            self.listeners.tcp.listen(4)
            out, err = proc.communicate(timeout=node_cli.LIMIT)
        self.assertEqual(proc.returncode, 0, err.decode())
        seen += self.node.requests()
        later = seen[5:]
        self.assertEqual([r["type"] for r in later], ["new_session", "create_agent"])
        self.assertEqual(later[0]["working_dir"], "/srv/shop/web")
        self.assertEqual(later[1]["workspace_kind"], "project")
        self.assertIsNone(later[1]["pinned_node_id"])
        # The URL named the node's loopback: it was checked on the host this run dialled.
        self.assertIn(("/health?x=1", "127.0.0.1"), self.listeners.seen)
        self.assertEqual(out.decode().splitlines(), [
            "Workspace Shop opened with layout dev: 3 started, 1 already running.",
            "  %-8s %-24s %-8s %s" % ("started", "db", "command", NEW1),
            "  %-8s %-24s %-8s %s" % ("started", "web", "command", NEW2),
            "  %-8s %-24s %-8s %s" % ("started", "review", "agent", AGENT),
            "  %-8s %-24s %-8s %s" % ("running", "logs", "shell", RUNNING)])


class ProbeHost(unittest.TestCase):
    """A node reached at 127.0.0.2: readiness URLs that name the node's loopback or wildcard are
    checked there, and nothing answers on 127.0.0.1."""

    def test_loopback_and_wildcard_urls_are_checked_on_the_host_dialled(self):
        listeners = Listeners("127.0.0.2")
        port = listeners.http_port
        slots = [slot(0, "api", "command", command="api",
                      wait_for={"kind": "http", "url": "http://localhost:%d/up" % port}),
                 slot(1, "v6", "command", command="v6", after=[S[0]],
                      wait_for={"kind": "http", "url": "http://[::]:%d/v6" % port}),
                 slot(2, "last", "shell", after=[S[1]])]
        project = {"id": WS, "name": "Shop", "working_dir": "/srv/shop", "created_at": STAMP,
                   "workspace": {"layouts": [layout(LAYOUT, "dev", slots)]}}
        node = node_cli.Node(TESTNODE, opening_fixture([project], ["10.9.9.9"]),
                             host="127.0.0.2")
        try:
            code, out, err = node_cli.run(KORVEL, node, ["workspace", "open", "Shop",
                                                         "--timeout", "5"])
            self.assertEqual(code, 0, err)
            self.assertEqual(listeners.seen, [("/up", "127.0.0.2"), ("/v6", "127.0.0.2")])
            self.assertEqual([r["type"] for r in node.requests()][-3:], ["new_session"] * 3)
        finally:
            node.close()
            listeners.close()


class Recorder:
    """One port on several loopback addresses: an HTTP answer on each, and what arrived where."""

    def __init__(self, hosts):
        self.seen = []
        self.lock = threading.Lock()
        self.sockets = []
        self.threads = []
        for _ in range(20):
            try:
                self._bind(hosts)
                break
            except OSError:
                self._close_sockets()
        else:
            raise RuntimeError("no port free on every one of %s" % (hosts,))
        for sock in self.sockets:
            thread = threading.Thread(target=self._serve, args=(sock,), daemon=True)
            thread.start()
            self.threads.append(thread)

    def _bind(self, hosts):
        port = 0
        for host in hosts:
            sock = socket.socket()
            self.sockets.append(sock)
            sock.bind((host, port))
            sock.listen(16)
            port = sock.getsockname()[1]
        self.port = port

    def _serve(self, sock):
        host = sock.getsockname()[0]
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(2)
                data = b""
                try:
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                except OSError:
                    pass
                # Recorded before it is answered: the check that reads the answer, and so the
                # case that waits for it, cannot end before its request is seen.
                self._record(host, data)
                try:
                    conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
                except OSError:
                    pass

    def _record(self, host, data):
        lines = data.decode(errors="replace").split("\r\n")
        hosts = [line[6:] for line in lines if line.startswith("Host: ")]
        with self.lock:
            self.seen.append((host, lines[0], hosts[0] if hosts else None))

    def take(self):
        with self.lock:
            seen, self.seen = self.seen, []
        return seen

    def _close_sockets(self):
        for sock in self.sockets:
            sock.close()
        self.sockets = []

    def close(self):
        """Stops every thread before its socket closes. A socket closed under a thread that has
        yet to call accept() on it leaves the thread accepting on whatever socket is given the
        number next, a later test's server, and answering in its place; a shut-down listener
        ends the accept() that waits on it, or the next one, at once."""
        for sock in self.sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in self.threads:
            thread.join(node_cli.LIMIT)
            if thread.is_alive():
                raise RuntimeError("a recorder thread still runs %ds after its listener shut "
                                   "down" % node_cli.LIMIT)
        self._close_sockets()


PEER = "9ee90000-0000-4000-8000-0000000000%02x"


class ReadinessTargets(unittest.TestCase):
    """The node names every readiness target. With the node reached at 127.0.0.2 (a stand-in for
    another machine), a target on the node's own machine is checked there, whatever the spelling;
    no check reaches this machine's own 127.0.0.1 or 127.0.0.5 because a node named them; a kind
    that holds no service the node could mean is refused at once in words naming it. A peer's
    address comes from the node too: one of this machine's own, or of no machine, is refused."""

    NODE_MACHINE = ["http://%s:{port}/p%d" % (host, i) for i, host in enumerate([
        "127.0.0.1", "127.1", "127.0.0.5", "[::ffff:127.0.0.1]", "0", "0.0.0.0", "2130706433",
        "0x7f.0.0.1", "0177.0.0.1", "localhost", "LOCALHOST", "[::1]", "[::]"])]

    REFUSED = [
        ("http://224.0.0.251:5353/", "224.0.0.251:5353: a multicast address"),
        ("http://[ff02::fb]:5353/", "[ff02::fb]:5353: a multicast address"),
        ("http://255.255.255.255:{port}/", "255.255.255.255:{port}: a broadcast address"),
        ("http://169.254.169.254/latest/meta-data/",
         "169.254.169.254:80: a link-local address, which a peer cannot mean"),
        ("http://[fe80::1]:{port}/", "[fe80::1]:{port}: a link-local address, which a peer "
                                     "cannot mean"),
    ]

    # A peer's address as the node lists it, the slot's readiness target, and the refusal.
    PEERS = [
        ("127.0.0.1:9178", {"kind": "port", "port": "{port}"},
         "127.0.0.1:{port}: a loopback address, which a peer cannot mean"),
        ("127.0.0.2:9178", {"kind": "http", "url": "http://localhost:{port}/admin/flush?all=1"},
         "127.0.0.2:{port}: a loopback address, which a peer cannot mean"),
        ("169.254.169.254:9178",
         {"kind": "http", "url": "http://localhost/latest/meta-data/iam/security-credentials/"},
         "169.254.169.254:80: a link-local address, which a peer cannot mean"),
        ("0.0.0.0:9178", {"kind": "port", "port": "{port}"},
         "0.0.0.0:{port}: an unspecified address"),
        ("[ff02::1]:9178", {"kind": "port", "port": "{port}"},
         "[ff02::1]:{port}: a multicast address"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.recorder = Recorder(["127.0.0.2", "127.0.0.1", "127.0.0.5"])
        port = cls.recorder.port
        cls.cases = []  # (workspace name, readiness, the refusal's words or None)
        for url in cls.NODE_MACHINE:
            cls.cases.append((None, {"kind": "http", "url": url.format(port=port)}, None))
        for url, words in cls.REFUSED:
            cls.cases.append((None, {"kind": "http", "url": url.format(port=port)},
                              words.format(port=port)))
        peers = []
        for i, (address, target, words) in enumerate(cls.PEERS):
            target = {k: (int(v.format(port=port)) if k == "port" else v.format(port=port))
                      for k, v in target.items()}
            peers.append({"id": PEER % i, "display_name": "peer%d" % i, "role": "leader",
                          "address": address, "peer_address": address})
            cls.cases.append((PEER % i, target, words.format(port=port)))
        projects = []
        for i, (pinned, target, _) in enumerate(cls.cases):
            slots = [slot(0, "a", "command", command="x", wait_for=target)]
            projects.append({"id": "3e550000-0000-4000-8000-0000000001%02x" % i,
                             "name": "case%d" % i, "working_dir": "/w", "created_at": STAMP,
                             "node_id": pinned,
                             "workspace": {"layouts": [layout(LAYOUT, "dev", slots)]}})
        cls.node = node_cli.Node(TESTNODE, opening_fixture(projects, ["10.9.9.9"], peers),
                                 host="127.0.0.2")

    @classmethod
    def tearDownClass(cls):
        cls.node.close()
        cls.recorder.close()

    def open(self, index):
        # A limit far past one attempt: a refusal that waited for it would say "was not ready".
        return node_cli.run(KORVEL, self.node, ["workspace", "open", "case%d" % index,
                                                "--timeout", "30"])

    def test_each_target_is_checked_on_the_nodes_machine_or_refused_in_words(self):
        for index, (pinned, target, words) in enumerate(self.cases):
            with self.subTest(peer=pinned, target=target):
                code, out, err = self.open(index)
                arrived = self.recorder.take()
                if words is None:
                    self.assertEqual(code, 0, err)
                    self.assertEqual(out.decode().splitlines()[0],
                                     "Workspace case%d opened with layout dev: 1 started, 0 "
                                     "already running." % index)
                    path = target["url"].split("/", 3)[3]
                    self.assertEqual(arrived, [("127.0.0.2", "GET /%s HTTP/1.0" % path,
                                                "127.0.0.2")])
                else:
                    self.assertEqual((code, out), (1, b""))
                    self.assertIn("Error: slot `a` cannot be checked (", err)
                    self.assertIn("): refused to send to %s\n" % words, err)
                    self.assertEqual(arrived, [])


PORT_RANGE = "/proc/sys/net/ipv4/ip_local_port_range"


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class OneOutgoingPort(unittest.TestCase):
    """Every outgoing connection of the namespace is given one same port, which nothing listens
    on: a connection to that port is joined by the kernel to the socket that makes it, and no
    listener took it."""

    def test_a_connection_joined_to_itself_is_not_an_answer(self):
        free = socket.socket()
        free.bind(("127.0.0.1", 0))
        port = free.getsockname()[1]
        free.close()
        slots = [slot(0, "db", "command", command="pg", wait_for={"kind": "port", "port": port}),
                 slot(1, "web", "shell", after=[S[0]])]
        project = {"id": WS, "name": "Shop", "working_dir": "/srv/shop", "created_at": STAMP,
                   "workspace": {"layouts": [layout(LAYOUT, "dev", slots)]}}
        node = node_cli.Node(TESTNODE, opening_fixture([project], []))
        try:
            # The node listens on a port of its own; from here on every connect is given `port`.
            with open(PORT_RANGE, "w") as f:
                f.write("%d %d" % (port, port))
            itself = socket.socket()
            itself.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            itself.connect(("127.0.0.1", port))
            self.assertEqual(itself.getsockname(), itself.getpeername())
            itself.close()  # reset at once: no closing state is left to hold the pair
            code, out, err = node_cli.run(KORVEL, node, ["workspace", "open", "Shop",
                                                         "--timeout", "1"])
            self.assertEqual((code, out), (1, b""), err)
            self.assertIn("Error: slot `db` was not ready after 1s (Port { port: %d })\n" % port,
                          err)
            self.assertEqual([r["type"] for r in node.requests()].count("new_session"), 1)
        finally:
            node.close()


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        output = run_command_in_namespace(self, "ip link set lo up", [
            sys.executable, os.path.abspath(__file__), KORVEL, TESTNODE, "-v", "OneOutgoingPort"])
        self.assertNotIn("skipped", output.split("Ran ")[-1], output)


class NodeRefusal(unittest.TestCase):
    def test_opening_reports_the_node_error_in_its_own_words(self):
        node = node_cli.Node(TESTNODE, {"list_projects": [{"type": "error",
                                                           "message": "node is busy"}]})
        try:
            code, out, err = node_cli.run(KORVEL, node, ["workspace", "open", "Shop"])
            self.assertEqual((code, out), (1, b""))
            self.assertIn("Error: node is busy\n", err)
        finally:
            node.close()


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
