#!/usr/bin/env bash
# The test display keeps every connection while short clients keep connecting and leaving: three
# processes each open and close 1000 connections, completing the X handshake each time, and every
# one of them must be answered. A display that resets when its last client leaves drops some.
set -euo pipefail
source "$(dirname "$0")/xdisplay.sh"
trap stop_display EXIT
start_display 640x480x24
python3 - <<'PY'
import multiprocessing, os, socket, struct, sys

def cookie(path):
    """The first MIT-MAGIC-COOKIE-1 entry of an X authority file."""
    data, at = open(path, "rb").read(), 0
    def field():
        nonlocal at
        n = struct.unpack(">H", data[at:at + 2])[0]
        at += 2 + n
        return data[at - n:at]
    while at < len(data):
        at += 2                                   # family
        field(), field()                          # address, display number
        name, value = field(), field()
        if name == b"MIT-MAGIC-COOKIE-1":
            return name, value
    sys.exit("display.sh: no cookie in " + path)

def handshake(path, name, value):
    """Connects, sends the set-up request and answers the reply's status byte (b"" when the
    server closed the connection without a reply)."""
    pad = lambda b: b + b"\0" * (-len(b) % 4)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(60)
        s.connect(path)
        s.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, len(name), len(value)) + pad(name) + pad(value))
        return s.recv(1)

def client(k, path, name, value, out):
    for i in range(1000):
        try:
            status = handshake(path, name, value)
        except OSError as e:
            status = e
        if status != b"\x01":
            what = ("dropped without a reply" if status == b"" else
                    f"refused (status {status[0]})" if isinstance(status, bytes) else f"dropped: {status}")
            out.put(f"client {k}, connection {i + 1}: {what}")
            return
    out.put("")

path = "/tmp/.X11-unix/X" + os.environ["DISPLAY"].lstrip(":")
name, value = cookie(os.environ["XAUTHORITY"])
out = multiprocessing.Queue()
procs = [multiprocessing.Process(target=client, args=(k, path, name, value, out)) for k in range(3)]
for p in procs:
    p.start()
fault = ""
for _ in procs:
    fault = out.get()
    if fault:
        break
for p in procs:
    p.terminate() if fault else p.join()
if fault:
    sys.exit("display.sh: " + fault)
PY
echo "display.sh: 3000 connections, none dropped"
