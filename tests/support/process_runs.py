"""A run of a program as the names of the files it leaves name it: its process's id and the
system's start time of that process ("{pid}-{start}", core/files/run_identity.h), read from the
process table as the programs read it."""


def start_of(pid):
    """Field 22 of /proc/PID/stat: clock ticks from the boot to the process's start (the fields
    counted from the end of the name, which is in parentheses and may hold blanks)."""
    with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as f:
        stat = f.read()
    return int(stat[stat.rindex(")") + 2:].split()[19])


def run_text(pid, start=None):
    """How a name holds the run of the live process `pid` (or of `pid` started at `start`)."""
    return "%d-%d" % (pid, start_of(pid) if start is None else start)
