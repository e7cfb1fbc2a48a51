"""Runs silent_resolver_scenarios inside mount and network namespaces of their own, where
/etc/resolv.conf names only a name server on 127.0.0.1 that never answers: no lookup leaves the
machine. Skipped, saying why, where namespaces cannot be made."""

import os
import tempfile
import unittest

from netns import run_in_namespace


class InNamespace(unittest.TestCase):
    def test_cases_with_a_silent_name_server(self):
        with tempfile.TemporaryDirectory(prefix="korvel-resolver-") as folder:
            conf = os.path.join(folder, "resolv.conf")
            with open(conf, "w") as out:
                out.write("nameserver 127.0.0.1\noptions timeout:30 attempts:2\n")
            setup = "ip link set lo up && mount --bind '%s' /etc/resolv.conf" % conf
            run_in_namespace(self, setup, "silent_resolver_scenarios", flags="-rmn",
                             needs_mapped_root=False)


if __name__ == "__main__":
    unittest.main()
