#!/usr/bin/env python3
"""The front end's output under a storm of answers on a loaded machine: the headless case of a
burst of 20000 resize_pty calls whose reader pauses past the end's limit for the output and reads
on after it (tests/app/system_peers_test.py), run RUNS times, PARALLEL at once, beside LOAD busy
processes of its own; how many runs ended as they should (status 0, the output not taken for
closed). Usage: output_storm.py BUILD_DIR [RUNS] [PARALLEL] [LOAD]"""
import os, subprocess, sys, time
from concurrent.futures import ThreadPoolExecutor

CASE = ("system_peers_test.AFrontEndThatStopsReading."
        "test_a_reader_slower_than_the_ends_limit_is_not_taken_for_a_closed_output")
TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "app")


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 24
    parallel = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    load = int(sys.argv[4]) if len(sys.argv) > 4 else os.cpu_count() or 4
    env = dict(os.environ, KORVEL_APP=build + "/bin/korvel_app",
               HUNG_FUSE=build + "/bin/hung_fuse",
               KORVEL_CRASH_SHIM=build + "/tests/libcrash_point_shim.so")
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(load)]

    def one(_):
        done = subprocess.run([sys.executable, "-m", "unittest", "-q", CASE], cwd=TESTS, env=env,
                              capture_output=True, timeout=600)
        said = done.stderr.decode(errors="replace")
        return done.returncode == 0, "closed its output" in said, said

    began = time.monotonic()
    try:
        with ThreadPoolExecutor(parallel) as pool:
            results = list(pool.map(one, range(runs)))
    finally:
        for p in busy:
            p.kill()
            p.wait()
    passed = sum(1 for ok, _, _ in results if ok)
    closed = sum(1 for _, c, _ in results if c)
    print("output storm: %d of %d runs ended as they should; %d took the output for closed "
          "(%d at once, %d busy processes beside them, %.0f s)" % (
              passed, runs, closed, parallel, load, time.monotonic() - began), flush=True)
    for ok, _, said in results:
        if not ok:
            print(said[-2000:])


if __name__ == "__main__":
    main()
