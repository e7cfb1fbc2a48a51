"""Discovery: the peers of a tailnet, each swept on ports 9000 to 9500 and asked who it is.

The scan runs in a network namespace of its own (a user namespace, as the tests make), where
the tailnet's addresses 10.98.0.0/16 are all this machine's, and a stand-in `tailscale` lists n
online peers there. A node listens on port 9178 of every one of them, so each peer is one
finding: 500 refused ports and one node that answers its identify request."""

import json
import os
import shutil
import stat

from harness import Failed, Row, expect_count, headless_run, home, program

SETUP = " && ".join([
    "ip link set lo up",
    "ip route add local 10.98.0.0/16 dev lo table local",
])


def peer_address(at):
    return "10.98.%d.%d" % (at // 250, 1 + at % 250)


def tailnet_status(n):
    peers = {"nodekey:%06d" % at: {"Online": True, "DNSName": "peer-%d.tail.ts.net." % at,
                                   "TailscaleIPs": [peer_address(at)]} for at in range(n)}
    return {"Self": {"HostName": "me"}, "Peer": peers}


def in_namespace(run):
    """The run's program started inside a network namespace made for it, with a node on port
    9178 of every tailnet address."""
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
        found = app.call("scan_for_daemons")["ok"]
        expect_count("tailnet peers found", len([node for node in found
                                                  if node["source"] == "tailscale"]), n)

    return in_namespace(headless_run(work, steps, env=env))


# Every peer is swept (501 connections) within the scan's 10 s, eight peers at once: past a few
# hundred peers the scan's deadline, not the peers, sets what is found.
PEERS = (300, "300 peers: a scan ends at its 10 s, and each peer is 501 connections")

ROWS = [
    Row("korvel_app scan_for_daemons: tailnet peers", tailnet_scan, *PEERS,
        sizes=[100, 200, 300]),
]
