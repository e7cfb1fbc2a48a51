"""This machine's own addresses that are not loopback ones, as its interfaces hold them
(getifaddrs): where a test reaches a server of its own over a network address of this machine,
never another host. Link-local ones are left out: a name cannot carry the interface they need."""

import ctypes
import ctypes.util
import ipaddress
import socket


class _SockAddr(ctypes.Structure):
    _fields_ = [("family", ctypes.c_ushort), ("data", ctypes.c_ubyte * 26)]


class _IfAddrs(ctypes.Structure):
    pass


_IfAddrs._fields_ = [("next", ctypes.POINTER(_IfAddrs)), ("name", ctypes.c_char_p),
                     ("flags", ctypes.c_uint), ("addr", ctypes.POINTER(_SockAddr)),
                     ("netmask", ctypes.POINTER(_SockAddr)), ("ifu", ctypes.c_void_p),
                     ("data", ctypes.c_void_p)]


def _address(sockaddr):
    """The address of an AF_INET or AF_INET6 socket address; None for another family."""
    if sockaddr.family == socket.AF_INET:
        return ipaddress.IPv4Address(bytes(sockaddr.data[2:6]))
    if sockaddr.family == socket.AF_INET6:
        return ipaddress.IPv6Address(bytes(sockaddr.data[6:22]))
    return None


def own_addresses():
    """The machine's interface addresses (ipaddress objects) that are neither loopback nor
    link-local, each once, IPv4 first."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    listed = ctypes.POINTER(_IfAddrs)()
    if libc.getifaddrs(ctypes.byref(listed)) != 0:
        raise OSError(ctypes.get_errno(), "getifaddrs")
    found = []
    try:
        at = listed
        while at:
            entry = at.contents
            address = _address(entry.addr.contents) if entry.addr else None
            if (address is not None and not address.is_loopback and not address.is_link_local
                    and address not in found):
                found.append(address)
            at = entry.next
    finally:
        libc.freeifaddrs(listed)
    return sorted(found, key=lambda a: a.version)


def display_host(address):
    """The host part of an X display's name for `address`: an IPv6 one in brackets."""
    return "[%s]" % address if address.version == 6 else str(address)


def hosts_file_names_of_this_machine(path="/etc/hosts"):
    """Names the hosts file gives to a loopback address or one of this machine's own, other than
    "localhost" and the kernel's own name (which a display's name is read as this machine's by):
    names only a resolver, which no test asks, leads here. Read from the file, never resolved."""
    own = {ipaddress.ip_address("127.0.0.1"), ipaddress.ip_address("::1")}
    own.update(own_addresses())
    kernel = socket.gethostname().lower()
    names = []
    try:
        with open(path, encoding="utf-8", errors="replace") as hosts:
            for line in hosts:
                fields = line.split("#", 1)[0].split()
                if len(fields) < 2:
                    continue
                try:
                    address = ipaddress.ip_address(fields[0])
                except ValueError:
                    continue
                if address not in own and not address.is_loopback:
                    continue
                for name in fields[1:]:
                    lowered = name.lower()
                    if lowered not in ("localhost", kernel, kernel.split(".")[0]) and \
                            lowered not in names and not lowered.startswith("ip6-"):
                        names.append(lowered)
    except OSError:
        pass
    return names
