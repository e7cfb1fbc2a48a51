#!/usr/bin/env python3
"""Time and peak memory of `korvel` against nodes that misbehave, on loopback.

Each case starts a raw-frame node on 127.0.0.1, runs one korvel command against it with a reply
limit of 5 s, and reports how long the command ran and its peak resident memory (from the kernel's
accounting of the child, so from outside the program). A command still running after the case's
cap is killed and shows as such. Usage: figures.py path/to/korvel [case ...]
"""
import os, resource, socket, struct, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "support"))
from websocket_frames import FrameReader, accept_upgrade, server_frame as frame  # noqa: E402

SESSION = "11111111-1111-4111-8111-111111111111"
AUTH_OK = b'{"type":"auth_result","success":true,"message":null,"daemon_version":"1","platform":"x"}'


def chunk_frames(text, piece=1 << 20):
    frames = []
    for at in range(0, len(text), piece):
        last = at + piece >= len(text)
        body = bytes([4]) + struct.pack(">I", 7) + bytes([1 if last else 0]) + text[at:at + piece]
        frames.append(frame(2, body))
    return frames


def empty_strings_message(size):
    head = ('{"type":"session_history","session_id":"%s","request_id":"%s","lines":['
            % (SESSION, SESSION)).encode()
    count = (size - len(head) - 2) // 3
    return head + b",".join([b'""'] * count) + b"]}"


def node(case, conn):
    reader = FrameReader(conn)
    accept_upgrade(conn, reader)
    if case != "stops_reading":
        reader.frame()  # auth
    conn.sendall(frame(1, AUTH_OK))
    if case == "ping_flood":
        burst = frame(9) * 16384
        while True:
            conn.sendall(burst)
    if case == "endless_message":
        conn.sendall(frame(1, b"{", fin=False))
        burst = frame(0, fin=False) * 16384
        while True:
            conn.sendall(burst)
    if case == "close_then_bytes":
        conn.sendall(frame(8, b"\x03\xe8"))
        while True:
            conn.sendall(b"x" * 4096)
    if case == "stops_reading":
        time.sleep(200)
    if case == "chunked_64mib":
        reader.frame()
        for f in chunk_frames(empty_strings_message(64 << 20)):
            conn.sendall(f)
        time.sleep(200)
    if case == "frame_16mib":
        reader.frame()
        conn.sendall(frame(1, empty_strings_message((16 << 20) - 64)))
        time.sleep(200)
    if case == "history_flood":
        reader.frame()  # attach
        conn.sendall(frame(1, ('{"type":"attached","session_id":"%s"}' % SESSION).encode()))
        conn.sendall(frame(1, ('{"type":"resync_required","session_id":"%s","last_seq":1}' % SESSION).encode()))
        request = reader.frame()[1].decode()
        rid = request.split('"request_id":"')[1][:36]
        lines = ",".join(['"' + "h" * 1000 + '"'] * 1024)
        page = frame(1, ('{"type":"session_history","session_id":"%s","request_id":"%s","lines":[%s],"more":true}'
                         % (SESSION, rid, lines)).encode())
        while True:
            conn.sendall(page)
    if case.startswith("history_") and case.endswith("mib"):
        # A whole history of that many MiB in pages of 1 MiB, then the resumed subscription is
        # answered by the session's end: the command's peak is its resync's.
        reader.frame()  # attach
        conn.sendall(frame(1, ('{"type":"attached","session_id":"%s"}' % SESSION).encode()))
        conn.sendall(frame(1, ('{"type":"resync_required","session_id":"%s","last_seq":1}' % SESSION).encode()))
        request = reader.frame()[1].decode()
        rid = request.split('"request_id":"')[1][:36]
        lines = ",".join(['"' + "h" * 1000 + '"'] * 1024)
        pages = int(case[len("history_"):-len("mib")])
        for n in range(pages):
            more = "true" if n + 1 < pages else "false"
            conn.sendall(frame(1, ('{"type":"session_history","session_id":"%s","request_id":"%s",'
                                   '"lines":[%s],"more":%s,"last_seq":5}'
                                   % (SESSION, rid, lines, more)).encode()))
        reader.frame()  # subscribe_output
        conn.sendall(frame(1, ('{"type":"session_killed","session_id":"%s"}' % SESSION).encode()))
        time.sleep(5)


CASES = {
    # name: (command, cap in seconds)
    "ping_flood": (["ls"], 150),
    "endless_message": (["ls"], 150),
    "close_then_bytes": (["ls"], 60),
    "stops_reading": (["send", SESSION, "p" * 120000], 60),
    "chunked_64mib": (["ls"], 60),
    "frame_16mib": (["ls"], 60),
    "history_flood": (["attach", SESSION], 15),
    # The repaint of a history past the 64 MiB a resync holds: its peak is that budget and a
    # page, the lines written as they are kept.
    "history_120mib": (["attach", SESSION], 120),
    "history_200mib": (["attach", SESSION], 120),
}


def run(korvel, case):
    with tempfile.TemporaryDirectory(prefix="korvel-hostile-") as config:
        return run_in(korvel, case, config)


def run_in(korvel, case, config):
    args, cap = CASES[case]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]

    def serve():
        conn, _ = listener.accept()
        try:
            node(case, conn)
        except (OSError, EOFError):
            pass
    threading.Thread(target=serve, daemon=True).start()
    env = dict(os.environ, KORVEL_TOKEN="tok", KORVEL_LOG="off", KORVEL_REPLY_TIMEOUT_SECS="5",
               XDG_CONFIG_HOME=config)
    start = time.monotonic()
    child = subprocess.Popen([korvel, "--host", "127.0.0.1", "--port", str(port)] + args, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    killed = False
    try:
        _, err = child.communicate(timeout=cap)
    except subprocess.TimeoutExpired:
        child.kill()
        _, err = child.communicate()
        killed = True
    elapsed = time.monotonic() - start
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # KiB, the largest child so far
    listener.close()
    last = err.decode(errors="replace").strip().splitlines()[-1:] or [""]
    return elapsed, peak, killed, last[0][:110]


def main():
    korvel = sys.argv[1]
    for case in sys.argv[2:] or list(CASES):
        # A fresh process per case, so that the children's peak is this case's alone.
        if len(sys.argv) > 3 or not sys.argv[2:]:
            out = subprocess.run([sys.executable, __file__, korvel, case], capture_output=True, text=True)
            print(out.stdout, end="")
            continue
        elapsed, peak, killed, last = run(korvel, case)
        print(f"{case:18} {elapsed:7.1f} s {peak / 1024:8.1f} MiB  {'killed at cap' if killed else 'ended'}: {last}")


if __name__ == "__main__":
    main()
