"""Discovery: the peers of a tailnet, each swept on ports 9000 to 9500 and asked who it is; the
peers a tunnel node lists, containers that never answer and services announced by multicast DNS,
past the scan's caps. Beside the whole run's figures, each row shows the scan's own time and the
most threads korvel_app held while it ran.

The scan runs in a network namespace of its own (a user namespace, as the tests make), where
the tailnet's addresses 10.98.0.0/16 are all this machine's, and a stand-in `tailscale` lists n
online peers there. A node listens on port 9178 of every one of them, so each peer is one
finding: 500 refused ports and one node that answers its identify request."""

import ctypes
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time

from harness import Failed, Row, Skipped, expect_count, headless_run, home, program

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "app"))
import avahi_fixture  # noqa: E402  (the tests' own way of announcing)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
import root_needs  # noqa: E402  (the tests' words for what only root has)

SETUP = " && ".join([
    "ip link set lo up",
    "ip route add local 10.98.0.0/16 dev lo table local",
])


# The figures each run of a row measures of its scan: the least time of a size's runs, and the
# most threads of any.
SCAN_COLUMNS = (("scan s", "%.2f", min), ("threads", "%d", max))


def descendant_named(pid, name):
    """The first process under `pid` (children, theirs, ...) whose program is `name`."""
    below = [pid]
    while below:
        at = below.pop()
        try:
            with open("/proc/%d/task/%d/children" % (at, at)) as f:
                children = [int(child) for child in f.read().split()]
        except OSError:
            continue
        for child in children:
            try:
                with open("/proc/%d/comm" % child) as f:
                    if f.read().strip() == name:
                        return child
            except OSError:
                continue
            below.append(child)
    raise Failed("no %s under the measured run" % name)


def threads_of(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def scan_for_daemons(app):
    """The scan's findings; its time and the most threads korvel_app held while it ran are the
    run's figures."""
    pid = descendant_named(app.proc.pid, "korvel_app")
    most = [threads_of(pid)]
    done = threading.Event()

    def sample():
        while not done.wait(0.01):
            most[0] = max(most[0], threads_of(pid))

    sampler = threading.Thread(target=sample)
    sampler.start()
    began = time.monotonic()
    try:
        found = app.call("scan_for_daemons")["ok"]
    finally:
        done.set()
        sampler.join()
    app.figures.update({"scan s": time.monotonic() - began, "threads": most[0]})
    return found


def peer_address(at):
    return "10.98.%d.%d" % (at // 250, 1 + at % 250)


def tailnet_status(n):
    peers = {"nodekey:%06d" % at: {"Online": True, "DNSName": "peer-%d.tail.ts.net." % at,
                                   "TailscaleIPs": [peer_address(at)]} for at in range(n)}
    return {"Self": {"HostName": "me"}, "Peer": peers}


def need_mapped_root():
    """korvel_app, in a user namespace, meets the machine's /tmp and libraries: they must show
    as root's there, as only in one root makes."""
    why = root_needs.unmet(root_needs.MAPPED_ROOT)
    if why:
        raise Skipped(why)


def in_namespace(run):
    """The run's program started inside a network namespace made for it, with a node on port
    9178 of every tailnet address."""
    need_mapped_root()
    unshare = shutil.which("unshare")
    ip = shutil.which("ip") or shutil.which("ip", path="/usr/sbin:/sbin")
    if not unshare or not ip:
        raise Failed("unshare or ip is missing: no network namespace can be made")
    node = [program("korvel-testnode"), "--host", "0.0.0.0", "--port", "9178", "--token", "T"]
    # The program measured is the first process of a process namespace too: when it ends, the
    # node goes with it.
    line = (SETUP.replace("ip ", ip + " ") + " && { %s >/dev/null 2>&1 </dev/null & } && "
            "sleep 0.3 && exec \"$0\" \"$@\"" % " ".join(node))
    run.argv = [unshare, "-rnp", "--fork", "sh", "-c", line, *run.argv]
    return run


def tailnet_scan(n, work):
    env = home(work)
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    status = os.path.join(tools, "status.json")
    with open(status, "w") as f:
        json.dump(tailnet_status(n), f)
    tailscale = os.path.join(tools, "tailscale")
    with open(tailscale, "w") as f:
        f.write('#!/bin/sh\n[ "$1 $2" = "status --json" ] || exit 2\nexec cat "%s"\n' % status)
    os.chmod(tailscale, stat.S_IRWXU)
    env["PATH"] = tools + ":" + env["PATH"]
    # No system bus: multicast DNS finds nothing, at once.
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(work, "no-bus")

    def steps(app):
        found = scan_for_daemons(app)
        expect_count("tailnet peers found", len([node for node in found
                                                  if node["source"] == "tailscale"]), n)

    return in_namespace(headless_run(work, steps, env=env))


# ---- Lists a node or the network chooses: past their caps the scan does no more ----

# The namespace of tests/app/discovery_world.py, with a link toward a gateway that is not there:
# whatever goes to 10.96/16 (the relays a node names, the silent containers) leaves and is never
# answered.
SILENT_SETUP = " && ".join([
    "ip link set lo up",
    "ip link add v0 type veth peer name v1",
    "ip addr add 10.99.0.1/24 dev v1", "ip addr add 10.99.0.8/24 dev v1",
    "ip link set v0 up", "ip link set v1 up",
    "ip link add d0 type veth peer name d1", "ip link set d1 up", "ip link set d0 up",
    "ip addr add 10.97.0.1/30 dev d0",
    "ip neigh add 10.97.0.2 lladdr 02:00:00:00:00:02 dev d0 nud permanent",
    "ip route add 10.96.0.0/16 via 10.97.0.2 dev d0",
])


def silent_address(at):
    return "10.96.%d.%d" % (at // 250 % 250, 1 + at % 250)


def in_silent_namespace(run, *nodes):
    """The run's program started inside a network namespace of SILENT_SETUP, with `nodes` (argv
    lists, each with the file its output goes to) started there first."""
    need_mapped_root()
    unshare = shutil.which("unshare")
    ip = shutil.which("ip") or shutil.which("ip", path="/usr/sbin:/sbin")
    if not unshare or not ip:
        raise Failed("unshare or ip is missing: no network namespace can be made")
    started = " && ".join("{ %s >%s 2>&1 </dev/null & }" % (" ".join(argv), out)
                          for argv, out in nodes)
    line = (SILENT_SETUP.replace("ip ", ip + " ") + " && " + started +
            " && sleep 0.5 && exec \"$0\" \"$@\"")
    run.argv = [unshare, "-rnp", "--fork", "sh", "-c", line, *run.argv]
    return run


def tools_without(work, env, docker=None):
    """Stub tools in `work`: Tailscale absent, Docker listing what `docker` writes (or absent),
    and no system bus, so multicast DNS finds nothing at once."""
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    scripts = {"tailscale": "exit 1\n", "docker": "exit 1\n"}
    if docker is not None:
        ids, inspect = os.path.join(tools, "ids"), os.path.join(tools, "inspect.json")
        with open(ids, "w") as f:
            f.write("".join("c%06d\n" % k for k in range(len(docker))))
        with open(inspect, "w") as f:
            json.dump(docker, f)
        scripts["docker"] = ('case "$1" in\n  ps) exec cat "%s" ;;\n'
                             '  inspect) exec cat "%s" ;;\nesac\nexit 2\n' % (ids, inspect))
    for name, body in scripts.items():
        path = os.path.join(tools, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, stat.S_IRWXU)
    env["PATH"] = tools + ":" + env["PATH"]
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(work, "no-bus")


def listed_peer(at):
    return {"id": "00000000-0000-4000-8000-%012x" % (at + 1), "display_name": "peer-%d" % at,
            "role": "leader", "address": silent_address(at) + ":9178",
            "peer_address": silent_address(at) + ":9179", "storage": None,
            "tunnel_endpoint_id": "%064x" % (at + 1),
            "tunnel_relay_url": "https://%s:8443" % silent_address(at)}


def tunnel_peers_scan(n, work):
    """A saved tunnel node whose cluster status lists n peers, each behind a relay of its own
    where nothing answers: the node is listed, and the peers past the cap are not dialled."""
    env = home(work)
    tools_without(work, env)
    fixture = os.path.join(work, "fixture.json")
    with open(fixture, "w") as f:
        json.dump({"cluster_status": [{"type": "cluster_status", "cluster": {
            "node_id": "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b", "display_name": "far",
            "peers": [listed_peer(at) for at in range(n)], "version": "9.9.9",
            "addresses": ["10.99.0.1:9700"]}}]}, f)
    said = os.path.join(work, "node.out")
    node = [program("korvel-testnode"), "--host", "10.99.0.1", "--port", "9700", "--token", "T",
            "--tunnel", "--fixture", fixture]

    def steps(app):
        with open(said) as f:
            endpoint = [line.split()[1] for line in f if line.startswith("tunnel ")][0]
        profile = {"name": "far", "token": "T", "is_default": False,
                   "nodes": [{"node_id": "n1", "address": "10.99.0.50:9178",
                              "iroh_endpoint_id": endpoint,
                              "iroh_relay_url": "https://10.99.0.1:9700"}]}
        app.call("save_profile", {"profile": profile})
        found = scan_for_daemons(app)
        expect_count("tunnel node listed",
                     len([n for n in found if n["address"] == "iroh:" + endpoint]), 1)

    return in_silent_namespace(headless_run(work, steps, env=env), (node, said))


def silent_containers_scan(n, work):
    """Docker lists a node's container, then n containers whose addresses never answer: the node
    is found, whatever n."""
    env = home(work)
    web = {"Name": "/web", "NetworkSettings": {"Ports": {}, "Networks": {
        "bridge": {"IPAddress": "10.99.0.8"}}}}
    quiet = [{"Name": "/quiet-%d" % at, "NetworkSettings": {"Ports": {}, "Networks": {
        "bridge": {"IPAddress": silent_address(at)}}}} for at in range(n)]
    tools_without(work, env, docker=[web] + quiet)
    node = [program("korvel-testnode"), "--host", "10.99.0.8", "--port", "9300", "--token", "T"]

    def steps(app):
        found = scan_for_daemons(app)
        expect_count("the container's node", len([
            x for x in found if x["address"] == "10.99.0.8:9300" and x["is_korvel_daemon"]]), 1)

    return in_silent_namespace(headless_run(work, steps, env=env), (node, "/dev/null"))


# ---- Services announced by multicast DNS, past the browse's caps ----

# The most a daemon of the run's own takes to announce what it was given, on a busy machine.
ANNOUNCE_LIMIT = 300.0
# One host for them all: the daemon probes and announces each name it holds, and takes minutes
# for thousands.
FLOOD_HOST = "nowhere.local"
# The most multicast DNS services one scan keeps, and nodes it lists.
MDNS_SERVICES_KEPT = 1024
MDNS_NODES_LISTED = 256
PR_SET_PDEATHSIG = 1


def killed_with_parent():
    """In a child before it runs its program: killed when the benchmark ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class AnnouncingNamespace:
    """A network namespace of SILENT_SETUP and a mount namespace with a private /run, where a
    system bus and an Avahi daemon of their own announce `services` (service files) and
    `hosts` (a static hosts file's lines), each name probed and announced before this returns.
    The namespaces' first process is this one's child: its end ends every process in them."""

    def __init__(self, work, services, hosts):
        why = root_needs.unmet(root_needs.AVAHI)
        if why:
            raise Skipped(why)
        tools = {name: avahi_fixture.program(name) for name in
                 (*avahi_fixture.PROGRAMS, "avahi-browse", "unshare", "nsenter", "ip", "mount")}
        missing = [name for name, path in tools.items() if not path]
        if missing:
            raise Skipped("not installed: " + ", ".join(missing))
        folder = os.path.join(work, "avahi")
        os.makedirs(os.path.join(folder, "services"))
        avahi_fixture.write_service_files(os.path.join(folder, "services"), services)
        with open(os.path.join(folder, "hosts"), "w") as f:
            f.write("".join(line + "\n" for line in hosts))
        # One link, one protocol: each announcement is sent once, and heard back from no other end
        # of a pair in the namespace.
        bus, config = avahi_fixture.write_configs(folder, interfaces=["v1"])
        self.log = os.path.join(folder, "avahi.log")
        self.expected = len(services) + len(hosts)
        self.services = len(services)
        self.browse = tools["avahi-browse"]
        self.nsenter = tools["nsenter"]
        mount = tools["mount"]
        line = " && ".join([
            SILENT_SETUP.replace("ip ", tools["ip"] + " "),
            "%s -t tmpfs tmpfs /run" % mount, "mkdir -p /run/dbus /run/avahi-daemon",
            "%s --bind %s/services /etc/avahi/services" % (mount, folder),
            "%s --bind %s/hosts /etc/avahi/hosts" % (mount, folder),
            "{ %s >/dev/null 2>&1 </dev/null & }" % " ".join(avahi_fixture.bus_argv(bus)),
            # The bus's socket within 10 s, then the daemon, which asks for its name there.
            "i=0", "while [ ! -S /run/dbus/system_bus_socket ] && [ $i -lt 200 ]; do sleep 0.05;"
            " i=$((i + 1)); done",
            "{ %s >%s 2>&1 </dev/null & }" % (" ".join(avahi_fixture.avahi_argv(config)),
                                               self.log),
            "wait"])
        self.setup_errors = os.path.join(folder, "setup.err")
        with open(self.setup_errors, "w") as err:
            # Killed with the benchmark, should it end first.
            self.proc = subprocess.Popen(
                [tools["unshare"], "-nmp", "--fork", "--kill-child", "sh", "-c", line],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                preexec_fn=killed_with_parent)
        try:
            self.wait_announced()
        except BaseException:
            self.end()
            raise

    def wait_announced(self):
        until = time.monotonic() + ANNOUNCE_LIMIT
        read, started, established = 0, False, 0
        while True:
            if os.path.exists(self.log):
                with open(self.log, errors="replace") as f:
                    f.seek(read)
                    text = f.read()
                # Whole lines only: the rest is read again with what follows it.
                text = text[:text.rfind("\n") + 1]
                read += len(text.encode())
                started = started or avahi_fixture.STARTED in text
                established += text.count(avahi_fixture.ESTABLISHED)
            if started and established >= self.expected:
                return self.wait_settled(until)
            if self.proc.poll() is not None or time.monotonic() > until:
                with open(self.setup_errors, errors="replace") as f:
                    why = f.read()[-300:]
                raise Failed("the Avahi daemon announced %d of %d names%s: %s" % (
                    established, self.expected,
                    "" if self.proc.returncode is None else " and ended", why))
            time.sleep(0.2)

    def wait_settled(self, until):
        """Until the daemon has sent what it announces: its names established, it still sends
        each of them a few times over the next seconds, and takes no client while it does."""
        with open("/proc/%d/task/%d/children" % (self.first(), self.first())) as f:
            daemons = [int(pid) for pid in f.read().split()]
        avahi = [pid for pid in daemons if open("/proc/%d/comm" % pid).read().startswith("avahi")]
        if not avahi:
            raise Failed("the Avahi daemon ended")

        def cpu_ticks():
            with open("/proc/%d/stat" % avahi[0]) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])

        before = cpu_ticks()
        while time.monotonic() < until:
            time.sleep(1.0)
            now = cpu_ticks()
            if now - before <= 2:
                return self.wait_browsed(until)
            before = now
        raise Failed("the Avahi daemon was still announcing after %.0f s" % ANNOUNCE_LIMIT)

    def wait_browsed(self, until):
        """Until a browse of the daemon's own lists every service, or more than a scan keeps
        (a browse of thousands ends on the daemon's "all for now" before it lists them all):
        idle, the daemon may still answer its first clients late."""
        first = self.first()
        argv = [self.nsenter, "--net=/proc/%d/ns/net" % first, "--mount=/proc/%d/ns/mnt" % first,
                "--", self.browse, "--terminate", "--parsable", "_korvel._tcp"]
        listed = 0
        while time.monotonic() < until:
            try:
                done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=max(1.0, until - time.monotonic()))
            except subprocess.TimeoutExpired:
                break
            listed = sum(1 for line in done.stdout.splitlines() if line.startswith(b"+;"))
            if listed >= min(self.services, MDNS_SERVICES_KEPT):
                return
            time.sleep(0.5)
        raise Failed("a browse of the Avahi daemon listed %d of its %d services" % (
            listed, self.services))

    def first(self):
        """The namespaces' first process."""
        with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
            return int(f.read().split()[0])

    def enter(self, run):
        """The run's program started inside the namespaces."""
        first = self.first()
        run.argv = [self.nsenter, "--net=/proc/%d/ns/net" % first,
                    "--mount=/proc/%d/ns/mnt" % first, "--", *run.argv]
        run.cleanup.append(self.end)
        return run

    def end(self):
        if self.proc.returncode is None:
            self.proc.kill()
            self.proc.wait()


def announced_services_scan(n, work):
    """The node's type announced n times, each with a node id of its own and an address that goes
    nowhere (a port of its own on a host whose packets are never answered): the scan answers by
    its deadline, listing at most the nodes it keeps, whatever n."""
    services = [avahi_fixture.service_file("flood-%05d" % at, 10000 + at, "node_id=f%d" % at,
                                           host=FLOOD_HOST) for at in range(n)]
    env = home(work)
    tools_without(work, env)
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/run/dbus/system_bus_socket"
    namespace = AnnouncingNamespace(work, services, ["%s %s" % (silent_address(0), FLOOD_HOST)])

    def steps(app):
        lan = [x for x in scan_for_daemons(app) if x["source"] == "lan"]
        # A daemon that has just announced so many resolves only some of them within the
        # browse's time: some are listed, never more than the scan keeps.
        if (n > 0) != bool(lan) or len(lan) > MDNS_NODES_LISTED or any(
                x["is_korvel_daemon"] for x in lan):
            raise Failed("%d services listed of %d announced" % (len(lan), n))

    return namespace.enter(headless_run(work, steps, env=env))


# Every peer is swept (501 connections) within the scan's 10 s, eight peers at once: past a few
# hundred peers the scan's deadline, not the peers, sets what is found.
PEERS = (300, "300 peers: a scan ends at its 10 s, and each peer is 501 connections")

ROWS = [
    Row("korvel_app scan_for_daemons: tailnet peers", tailnet_scan, *PEERS,
        sizes=[100, 200, 300], columns=SCAN_COLUMNS),
    # Past 256 listed peers none more is dialled, and the scan's time and memory stay flat.
    Row("korvel_app scan_for_daemons: peers a tunnel node lists", tunnel_peers_scan,
        sizes=[100, 1000, 10000], columns=SCAN_COLUMNS),
    # Past 1,024 containers none more is probed; the node's container goes first.
    Row("korvel_app scan_for_daemons: silent containers", silent_containers_scan,
        sizes=[100, 1000, 10000], columns=SCAN_COLUMNS),
    # Past 1,024 services none more is kept and probed. The Avahi daemon of the run takes
    # seconds to announce a thousand services and minutes for ten thousand (8,000 in 200 s on a
    # loaded machine), each run anew: 3,000 is the largest size a run's daemon announces
    # within its limit.
    Row("korvel_app scan_for_daemons: announced services", announced_services_scan,
        sizes=[100, 1000, 3000], columns=SCAN_COLUMNS),
]
