"""A small network for discovery, inside the network namespace discovery_namespace_test.py makes:
this machine holds 10.99.0.1 and 10.99.0.7 to 10.99.0.13 on one end of a veth pair (and
100.101.1.2, a Tailscale address), stand-in nodes listen at some of them, and stub
`tailscale` and `docker` programs describe a tailnet and a container. Used by the scenarios and by
bench/discovery_timing."""

import json
import os
import stat

from stand_in_node import StandInNode

# Every address on one end, 10.99.0.1 first, so that it is the one that stands for the /24 (and
# is not probed); packets to the rest of the /24 go out to the other end, where nothing answers.
SETUP = " && ".join([
    "ip link set lo up",
    "ip link add v0 type veth peer name v1",
    *["ip addr add 10.99.0.%d/24 dev v1" % k for k in (1, *range(7, 14))],
    "ip addr add 100.101.1.2/32 dev v1",
    "ip link set v0 up",
    "ip link set v1 up",
])

TAILSCALE_STATUS = {
    "Self": {"HostName": "me", "TailscaleIPs": ["10.99.0.1"]},
    "Peer": {
        "nodekey:a": {"Online": True, "DNSName": "alpha-box.tail.ts.net.",
                      "HostName": "ALPHA", "TailscaleIPs": ["10.99.0.7"]},
        # Online but gone: every one of its 501 port checks runs into its time limit.
        "nodekey:c": {"Online": True, "DNSName": "silent.tail.ts.net.",
                      "TailscaleIPs": ["10.99.0.200"]},
        # Offline: never probed, so the node at its address is found by the subnet scan only.
        "nodekey:b": {"Online": False, "DNSName": "gone.tail.ts.net.",
                      "TailscaleIPs": ["10.99.0.9"]},
        # Addresses no other host holds: never swept (this machine's loopback holds a node).
        "nodekey:d": {"Online": True, "DNSName": "here.tail.ts.net.",
                      "TailscaleIPs": ["127.0.0.1"]},
        "nodekey:e": {"Online": True, "DNSName": "metadata.tail.ts.net.",
                      "TailscaleIPs": ["169.254.169.254"]},
        "nodekey:f": {"Online": True, "DNSName": "group.tail.ts.net.",
                      "TailscaleIPs": ["224.0.0.251"]},
    },
}

DOCKER_INSPECT = [{
    "Name": "/web",
    "NetworkSettings": {
        "Ports": {"9178/tcp": [{"HostIp": "0.0.0.0", "HostPort": "9401"},
                               {"HostIp": "224.0.0.251", "HostPort": "9402"}],
                  "80/tcp": [{"HostIp": "0.0.0.0", "HostPort": "8080"}]},
        "Networks": {"bridge": {"IPAddress": "10.99.0.8"}},
    },
}, {
    # A container whose own address is this machine's loopback, where a node listens: not swept.
    "Name": "/odd",
    "NetworkSettings": {"Ports": {}, "Networks": {"bridge": {"IPAddress": "127.0.0.1"}}},
}]


def write_program(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, stat.S_IRWXU)


def install_stubs(folder, present=True):
    """`tailscale` and `docker` in `folder`; when not `present`, both fail as missing tools do."""
    os.makedirs(folder, exist_ok=True)
    if not present:
        write_program(folder, "tailscale", "echo 'tailscale: not running' >&2\nexit 1\n")
        write_program(folder, "docker", "echo 'docker: no daemon' >&2\nexit 1\n")
        return
    status = os.path.join(folder, "status.json")
    with open(status, "w") as f:
        json.dump(TAILSCALE_STATUS, f)
    inspect = os.path.join(folder, "inspect.json")
    with open(inspect, "w") as f:
        json.dump(DOCKER_INSPECT, f)
    write_program(folder, "tailscale",
                  '[ "$1 $2" = "status --json" ] || exit 2\nexec cat "%s"\n' % status)
    write_program(folder, "docker",
                  'case "$1" in\n'
                  '  ps) [ "$2" = "-q" ] && echo c0ffee ;;\n'
                  '  inspect) [ "$2 $3 $#" = "-- c0ffee 3" ] && exec cat "%s" ;;\n'
                  '  *) exit 2 ;;\n'
                  'esac\n' % inspect)


def node_config(folder, name, display_name):
    """A node config.toml that gives the stand-in node its display name."""
    path = os.path.join(folder, name + ".toml")
    with open(path, "w") as f:
        f.write('token = "T"\ndisplay_name = "%s"\n' % display_name)
    return path


def start_nodes(folder, record=False):
    """The stand-in nodes of the world, by a short name; with `record`, each records what it
    receives in `folder`/NAME.jsonl."""
    nodes = {}

    def start(name, *args, host=None):
        extra = ["--record", os.path.join(folder, name + ".jsonl")] if record else []
        nodes[name] = StandInNode(*args, *extra, host=host)

    try:
        # A Tailscale peer that the subnet scan finds as well.
        start("alpha", "--config", node_config(folder, "alpha", "alpha"), "--port", "9178",
              host="10.99.0.7")
        # Only on loopback: found by the machine's own Tailscale scan.
        start("local", "--port", "9250", host="127.0.0.1")
        # The container, at its network address.
        start("web", "--port", "9300", host="10.99.0.8")
        # On the offline peer's address.
        start("subnet", "--port", "9178", host="10.99.0.9")
        # Answers, but not as a node: 404, a body over 64 KiB, no answer within 3 s.
        start("not_found", "--port", "9178", "--identify-status", "404", host="10.99.0.10")
        start("too_big", "--port", "9178", "--identify-body-bytes", "70000", host="10.99.0.11")
        start("too_slow", "--port", "9178", "--identify-delay-ms", "4000", host="10.99.0.12")
        # Another node that calls itself "alpha": the Tailscale one stands for it.
        start("alpha_again", "--config", node_config(folder, "alpha_again", "alpha"), "--port",
              "9178", host="10.99.0.13")
    except Exception:
        stop_nodes(nodes)
        raise
    return nodes


def stop_nodes(nodes):
    for node in nodes.values():
        node.stop()
