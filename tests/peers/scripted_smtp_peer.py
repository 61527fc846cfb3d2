#!/usr/bin/python3
"""A scripted SMTP peer on loopback (127.0.0.1, or ::1) for dialogues a real server does not produce.

The script (JSON file) is a list of connections; each connection is a list of steps, run in order:
  {"send": "text"}                 send the text (latin-1 octets; JSON escapes for CR LF)
  {"send": "text", "pause": 0.3}   wait first, then send
  {"send_repeat": "x", "count": n} send n copies of the text, in pieces
  {"recv": n}                      read n command lines (n defaults to 1)
  {"recv_data": true}              read mail data up to the end line "."
  {"recv_data": "size"}            the same, logging only its size (for large texts)
  {"close": true}                  close the connection and end its script
After the last step the peer keeps reading (and recording) until the client closes the
connection or --hold seconds pass, then closes. A connection beyond the script's list uses the
last entry.

Every event goes to the log file as one JSON line: {"conn": i, "event": "connect" | "line" |
"data" | "eof" | "timeout" | "closed", "text": ...}; "data" has "size" as well (octets, CR LF
included, the end line not). Prints "READY <port>" once it listens (--port 0
lets the system pick the port); serves at most --max-conns connections and stops after --lifetime
seconds.
"""
import argparse
import json
import socket
import sys
import threading
import time


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, conn, event, text="", **extra):
        with self.lock, open(self.path, "a") as f:
            f.write(json.dumps({"conn": conn, "event": event, "text": text, "t": time.time(), **extra}) + "\n")


def serve(sock, index, steps, log, hold):
    reader = sock.makefile("rb")
    log.write(index, "connect")

    def read_line():
        line = reader.readline(100000)
        if not line:
            log.write(index, "eof")
            return None
        log.write(index, "line", line.decode("latin-1"))
        return line

    try:
        for step in steps:
            if "pause" in step:
                time.sleep(step["pause"])
            if "send" in step:
                sock.sendall(step["send"].encode("latin-1"))
            elif "send_repeat" in step:
                piece = step["send_repeat"].encode("latin-1")
                for _ in range(step["count"]):
                    sock.sendall(piece)
            elif "recv" in step:
                for _ in range(step.get("recv") or 1):
                    if read_line() is None:
                        return
            elif "recv_data" in step:
                lines = []
                while True:
                    line = reader.readline(100000)
                    if not line:
                        log.write(index, "eof")
                        return
                    if line == b".\r\n":
                        break
                    lines.append(line)
                data = b"".join(lines)
                text = "" if step["recv_data"] == "size" else data.decode("latin-1")
                log.write(index, "data", text, size=len(data))
            elif "close" in step:
                return
        sock.settimeout(hold)
        try:
            while read_line() is not None:
                pass
        except socket.timeout:
            log.write(index, "timeout")
    except (ConnectionError, OSError) as e:
        log.write(index, "error", str(e))
    finally:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()
        log.write(index, "closed")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--host", default="127.0.0.1", help="127.0.0.1 or ::1")
    ap.add_argument("--script", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--hold", type=float, default=10)
    ap.add_argument("--max-conns", type=int, default=10)
    ap.add_argument("--lifetime", type=float, default=120)
    args = ap.parse_args()

    with open(args.script) as f:
        script = json.load(f)
    log = Log(args.log)
    if args.host not in ("127.0.0.1", "::1"):
        sys.exit("loopback only")
    srv = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((args.host, args.port))
    srv.listen(5)
    srv.settimeout(0.5)
    print(f"READY {srv.getsockname()[1]}", flush=True)
    deadline = time.time() + args.lifetime
    count = 0
    while time.time() < deadline and count < args.max_conns:
        try:
            sock, _ = srv.accept()
        except socket.timeout:
            continue
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        steps = script[min(count, len(script) - 1)]
        threading.Thread(target=serve, args=(sock, count, steps, log, args.hold), daemon=True).start()
        count += 1
    srv.close()
    # Let running connections finish within their hold time.
    time.sleep(min(args.hold, max(0.0, deadline - time.time())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
