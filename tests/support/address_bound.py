"""A bound on a running program's address space, set relative to what it has then: what a start
takes differs from run to run (the memory pools its threads happened to make), so a bound fixed
before the start meets either the start or nothing."""

import resource


def address_space(pid):
    """The bytes of address space process `pid` has now (VmSize)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmSize for process {pid}")


def bound_above_now(pid, room):
    """Bounds process `pid`'s address space (RLIMIT_AS) `room` bytes above what it has now."""
    bound = address_space(pid) + room
    resource.prlimit(pid, resource.RLIMIT_AS, (bound, bound))
