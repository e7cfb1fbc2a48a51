"""An Avahi daemon of a run's own and what it announces: the system bus and daemon settings, the
daemon's command line and the service files it reads from /etc/avahi/services. Used by the
multicast DNS scenarios and by the scaling benchmark's row of announced services; each runs the
daemon in a mount namespace of its own, with a private /run and the services folder bound over
the machine's."""

import os
import shutil

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name=korvel-lan
use-ipv4=yes
use-ipv6=yes
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""

# What the daemon says once it serves clients, and once each service file's or static host's
# name has been probed on the network and is announced.
STARTED = "Server startup complete"
ESTABLISHED = "successfully established"

# The programs the daemons need; a run without them cannot announce.
PROGRAMS = ("avahi-daemon", "dbus-daemon")


def program(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def bus_argv(config):
    return [program("dbus-daemon"), "--config-file=" + config, "--nofork", "--print-address"]


def avahi_argv(config):
    # Root, but neither chrooted nor dropped to the avahi account: the daemon reads the run's
    # own folders.
    return [program("avahi-daemon"), "-f", config, "--no-drop-root", "--no-chroot",
            "--no-rlimits"]


def write_configs(folder, interfaces=()):
    """The bus's and the daemon's settings in `folder`: (bus config, daemon config). With
    `interfaces`, the daemon uses those only, over IPv4.

    A run's namespace holds both ends of a veth pair: a daemon on every link of it (both ends,
    IPv4 and IPv6) hears its own announcements again, and for hundreds of services of one type
    spends several times the work of one on a single end over IPv4 (for 401 services, 11 s of a
    core in its first 15 s against 3 s), and on a loaded machine falls behind by seconds before
    it answers a client's first calls. A flood is announced on one end (and loopback) only."""
    bus, avahi = os.path.join(folder, "bus.conf"), os.path.join(folder, "avahi.conf")
    with open(bus, "w") as f:
        f.write(BUS_CONFIG)
    config = AVAHI_CONFIG
    if interfaces:
        config = config.replace("use-ipv6=yes\n", "use-ipv6=no\nallow-interfaces=%s\n" %
                                ",".join(interfaces))
    with open(avahi, "w") as f:
        f.write(config)
    return bus, avahi


def service_file(instance, port, *txt, host=None, protocol=None):
    """An Avahi service file that announces `instance` of "_korvel._tcp" at `port`."""
    group = '<service protocol="%s">' % protocol if protocol else "<service>"
    group += "<type>_korvel._tcp</type>"
    if host:
        group += "<host-name>%s</host-name>" % host
    group += "<port>%d</port>" % port
    group += "".join("<txt-record>%s</txt-record>" % t for t in txt)
    return ("<?xml version=\"1.0\" standalone='no'?>\n<service-group><name>%s</name>%s"
            "</service></service-group>\n" % (instance, group))


def write_service_files(folder, texts, first=0):
    """Each of `texts` as a service file of its own in `folder`, in order, numbered from
    `first`."""
    for k, text in enumerate(texts, first):
        with open(os.path.join(folder, "s%05d.service" % k), "w") as f:
            f.write(text)
