#!/usr/bin/env python3
"""What a discovery scan of korvel_app --headless costs when a node, the network or a name server
chooses its lists, in a network namespace of its own (tests/app/discovery_world.py's, plus a
link that takes whatever is sent to the relays the node names).

Cases (each `name` or `name=N`):
  tunnel-peers=N     a saved tunnel node whose cluster status lists N peers, each behind a relay
                     of its own at an address where nothing answers
  relay-names=N      the same with each relay under a name of its own, and a name server that
                     never answers
  multicast-relay=N  N peers whose relay is https://224.0.0.251:5353
For each: the bytes and datagrams sent toward the relays, the scan's time, the program's peak
resident memory and most threads during the scan and one second after its answer, and whether
the tunnel node itself is listed.
Usage: discovery_lists.py PATH_TO_BUILD_BIN [case ...]"""

import json
import os
import secrets
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "app")
bin_dir = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(HERE, "..", "..",
                                                                             "build", "bin")
cases = sys.argv[2:] or ["tunnel-peers=400", "tunnel-peers=5000", "relay-names=1500",
                         "multicast-relay=50"]
os.environ.setdefault("KORVEL_APP", os.path.join(bin_dir, "korvel_app"))
os.environ.setdefault("KORVEL_TESTNODE", os.path.join(bin_dir, "korvel-testnode"))
sys.path.insert(0, TESTS)

import discovery_world  # noqa: E402

IP = shutil.which("ip") or "/usr/sbin/ip"
# A link of its own toward the relays: what goes to them is counted on its near end and sent to a
# gateway that is not there (its far end takes nothing addressed to another).
SETUP = discovery_world.SETUP + " && " + " && ".join([
    "ip link add d0 type veth peer name d1", "ip link set d1 up", "ip link set d0 up",
    "ip addr add 10.97.0.1/30 dev d0",
    "ip neigh add 10.97.0.2 lladdr 02:00:00:00:00:02 dev d0 nud permanent",
    "ip route add 10.98.0.0/16 via 10.97.0.2 dev d0", "ip route add 224.0.0.0/4 dev d0",
]).replace("ip ", IP + " ")

sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import root_needs  # noqa: E402


def skip(why):
    """Ends the bench with status 0, saying why it did not run."""
    print("skipped %s: %s" % (os.path.basename(__file__), why), file=sys.stderr, flush=True)
    sys.exit(0)


if not os.environ.get("KORVEL_IN_NETNS"):
    os.environ["KORVEL_IN_NETNS"] = "1"
    unshare = shutil.which("unshare")
    if not unshare:
        skip("unshare is missing: no network namespace can be made")
    # A mount namespace without a user namespace: the relays' link and its counters are this
    # namespace's own, and the programs meet the machine's folders as they are.
    why = root_needs.unmet(root_needs.MOUNT)
    if why:
        skip(why)
    os.execv(unshare, [unshare, "-nm", "sh", "-c", SETUP + ' && exec "$0" "$@"', sys.executable,
                       os.path.abspath(__file__), bin_dir, *cases])

from headless_harness import App, Home  # noqa: E402
from stand_in_node import StandInNode  # noqa: E402


def counter(name):
    """d0's count of bytes or packets sent, from this namespace's own table."""
    with open("/proc/net/dev") as f:
        for line in f:
            link, _, figures = line.partition(":")
            if link.strip() == "d0":
                fields = figures.split()
                return int(fields[8] if name == "tx_bytes" else fields[9])
    raise SystemExit("no link d0")


def status_field(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peer(k, relay):
    return {"id": "00000000-0000-4000-8000-%012x" % (k + 1), "display_name": "peer-%d" % k,
            "role": "leader", "address": "10.98.%d.%d:9178" % (k // 250 % 250, 1 + k % 250),
            "peer_address": "10.98.0.1:9179", "storage": None,
            "tunnel_endpoint_id": secrets.token_hex(32), "tunnel_relay_url": relay(k)}


RELAYS = {
    "tunnel-peers": lambda k: "https://10.98.%d.%d:8443" % (k // 250 % 250, 1 + k % 250),
    "relay-names": lambda k: "https://relay-%d.example.invalid:8443" % k,
    "multicast-relay": lambda k: "https://224.0.0.251:5353",
}


def run_case(case):
    name, _, count = case.partition("=")
    n = int(count or 400)
    home = Home()
    nodes = {}
    try:
        if name == "relay-names":
            # A name server that never answers: lookups wait for their own time-outs.
            resolv = os.path.join(home.root, "resolv.conf")
            with open(resolv, "w") as f:
                f.write("nameserver 10.98.255.1\noptions timeout:30 attempts:5\n")
            subprocess.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
        fixture = os.path.join(home.root, "tunnel_fixture.json")
        with open(fixture, "w") as f:
            json.dump({"cluster_status": [{"type": "cluster_status", "cluster": {
                "node_id": "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b", "display_name": "far",
                "peers": [peer(k, RELAYS[name]) for k in range(n)], "version": "9.9.9",
                "addresses": ["10.99.0.1:9700"]}}]}, f)
        nodes["tunnel"] = StandInNode("--tunnel", "--port", "9700", "--fixture", fixture,
                                      token="TUNNEL-SECRET", host="10.99.0.1")
        endpoint = nodes["tunnel"].tunnel
        bin_stubs = os.path.join(home.root, "bin")
        discovery_world.install_stubs(bin_stubs, present=False)
        app = App(home, extra_env={"PATH": bin_stubs + ":" + home.env["PATH"]})
        profile = {"name": "far", "token": "TUNNEL-SECRET", "is_default": False,
                   "nodes": [{"node_id": "n1", "address": "10.99.0.50:9178",
                              "iroh_endpoint_id": endpoint,
                              "iroh_relay_url": "https://10.99.0.1:9700"}]}
        assert "ok" in app.call("save_profile", {"profile": profile})
        pid = app.proc.pid
        most = {"threads": 0}
        done = threading.Event()

        def sample():
            while not done.is_set():
                most["threads"] = max(most["threads"], status_field(pid, "Threads"))
                time.sleep(0.01)

        sampler = threading.Thread(target=sample)
        sampler.start()
        bytes_before, packets_before = counter("tx_bytes"), counter("tx_packets")
        began = time.monotonic()
        answer = app.finish(app.start("scan_for_daemons"), 120)
        took = time.monotonic() - began
        done.set()
        sampler.join()
        time.sleep(1.0)
        after = status_field(pid, "Threads")
        sent, datagrams = counter("tx_bytes") - bytes_before, counter("tx_packets") - packets_before
        listed = any(node.get("address") == "iroh:" + endpoint for node in answer.get("ok", []))
        print("%-22s sent %9d bytes in %6d datagrams; scan %5.2f s; peak %5d MiB; threads %5d "
              "at most, %5d a second after; tunnel node %s" % (
                  case, sent, datagrams, took, status_field(pid, "VmHWM") >> 10,
                  most["threads"], after, "listed" if listed else "NOT listed"), flush=True)
        app.close()
    finally:
        for node in nodes.values():
            node.stop()
        if name == "relay-names":
            subprocess.run(["umount", "/etc/resolv.conf"])
        home.cleanup()


for case in cases:
    run_case(case)
