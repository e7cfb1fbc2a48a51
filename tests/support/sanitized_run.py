"""What a sanitized build (KORVEL_SANITIZED=1) adds to a program's time and memory, for the tests
that bound them: a bound is the default build's, and only a sanitized run is given more."""

import os

SANITIZED = os.environ.get("KORVEL_SANITIZED") == "1"

# A sanitized program ends with the leak checker's scan of its whole heap, after its own exit is
# over: seconds for a window, whose engine's heap is large, and several times that on a machine
# busy with other runs, where the scan of a torn-out window's heap was seen past 5 s.
EXIT_SCAN = 15.0 if SANITIZED else 0.0

# A sanitized window goes on growing for seconds after its first answer, as the engine settles
# under the sanitizers' allocator: about 500 MB in 12 s, measured with nothing asked of it. A test
# that bounds what one thing adds lets it settle this long before it takes its resting size.
SETTLE = 15.0 if SANITIZED else 0.0

# The address sanitizer keeps what was freed in quarantine, up to 256 MiB (its default), and its
# redzones and shadow take about as much again as the program's own live memory.
QUARANTINE = 256 << 20


def memory_bound(bound):
    """`bound` bytes of memory (resident, or grown by) as the default build holds them, in the
    build under test."""
    return 2 * bound + QUARANTINE if SANITIZED else bound
