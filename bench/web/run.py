#!/usr/bin/python3
"""Benchmark of the web interface's message list, on the running program.

bin/tessavar (release build, its own preferences and data folder) serves /index.htm with STORED
messages in its table (each size in turn). Measured in the same run:
  - the cached page: requests per second with wrk, next to Debian's nginx (one worker, like the
    program's single event loop) serving a saved copy of the same page, and the server's CPU
    time per request (user and system, from /proc) for both (goal: at most 2x nginx's CPU per
    request), in TURNS alternating turns whose medians are compared. wrk's own CPU use is
    printed: near 100 % of its threads means the client, not the server, set the pace. With one
    wrk thread per connection (the default) it stays well below that for both servers; with
    fewer threads wrk paced nginx, whose CPU per request then came out lower than when it
    serves as fast as it can;
  - the page right after a write: ROUNDS times, a mail program hands the program one message
    over its local SMTP port (a new row), and as soon as the 250 has come the page is fetched;
    the time of that fetch, of a second (cached) fetch, and their difference, the rebuild, are
    printed (goal: the fetch after a write under 60 ms at 100,000 stored), next to nginx
    answering the saved copy to the same client (the transfer alone). Every page after a write
    must hold one more row. The client keeps its connection and reads each answer into one
    buffer kept between requests: a client that takes a fresh buffer of the page's size for
    every answer spends more time on it than the servers do.

Usage: bench/web/run.py [--stored 10000,100000] [--seconds 5] [--turns 3] [--connections 8] [--threads 8]
                        [--rounds 30]
Builds build-bench first (TESSAVAR_BENCH_BUILD_DIR names another build folder). Everything runs
on 127.0.0.1 in a temporary folder, which is removed afterwards; wrk runs for a fixed time.
"""
import argparse
import http.client
import os
import re
import resource
import smtplib
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

ROW = b'<tr class="msg">'


def wrk(url, args, server_pids):
    """Returns requests per second, the servers' CPU seconds per request and the share of its
    threads' time that wrk itself used."""
    before = sum(benchlib.cpu_seconds(p) for p in server_pids)
    client_before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(["wrk", "-t%d" % args.threads, "-c%d" % args.connections, "-d%ds" % args.seconds, url],
                         capture_output=True, text=True, timeout=args.seconds + 60).stdout
    used = sum(benchlib.cpu_seconds(p) for p in server_pids) - before
    client_after = resource.getrusage(resource.RUSAGE_CHILDREN)
    client = (client_after.ru_utime - client_before.ru_utime) + (client_after.ru_stime - client_before.ru_stime)
    for bad in ("Non-2xx", "Socket errors"):
        if bad in out:
            print("  %s: %s" % (url, [line for line in out.splitlines() if bad in line][0].strip()))
    rate = re.search(r"^Requests/sec:\s+([0-9.]+)", out, re.M)
    count = re.search(r"^\s*([0-9]+) requests in", out, re.M)
    if not rate or not count:
        sys.exit("wrk gave no figure for %s:\n%s" % (url, out))
    return float(rate.group(1)), used / max(1, int(count.group(1))), client / (args.threads * args.seconds)


def nginx_pids(master):
    """The nginx master and its worker."""
    pids = [master.pid]
    try:
        with open("/proc/%d/task/%d/children" % (master.pid, master.pid)) as f:
            pids += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return pids


def start_nginx(home, page):
    www = os.path.join(home.root, "www")
    conf_dir = os.path.join(home.root, "nginx")
    os.makedirs(www)
    os.makedirs(conf_dir)
    # nginx's worker reads the copy as an unprivileged user.
    for folder in (home.root, www):
        os.chmod(folder, 0o755)
    with open(os.path.join(www, "index.htm"), "wb") as f:
        f.write(page)
    os.chmod(os.path.join(www, "index.htm"), 0o644)
    port = benchlib.free_port()
    conf = os.path.join(conf_dir, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon off;
worker_processes 1;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path %(d)s/body;
  proxy_temp_path %(d)s/proxy;
  fastcgi_temp_path %(d)s/fastcgi;
  uwsgi_temp_path %(d)s/uwsgi;
  scgi_temp_path %(d)s/scgi;
  sendfile on;
  server { listen 127.0.0.1:%(p)d; root %(w)s; }
}
""" % {"d": conf_dir, "p": port, "w": www})
    proc = subprocess.Popen(["nginx", "-c", conf, "-e", os.path.join(conf_dir, "error.log")])
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
            c.request("GET", "/index.htm")
            if c.getresponse().read() == page:
                c.close()
                return proc, port
            c.close()
        except OSError:
            pass
        time.sleep(0.1)
    proc.kill()
    sys.exit("nginx did not start")


class PageClient:
    """GET /index.htm over one kept connection; the body is read into a buffer kept between
    requests (a view of it is valid until the next request)."""

    def __init__(self, port):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.buffer = bytearray(1 << 20)

    def fetch(self):
        start = time.perf_counter()
        self.sock.sendall(b"GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port)
        head = bytearray()
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(65536)
            if not chunk:
                sys.exit("the server closed the connection")
            head += chunk
        lines, _, rest = bytes(head).partition(b"\r\n\r\n")
        status = int(lines.split(b" ", 2)[1])
        length = re.search(rb"(?im)^content-length:\s*([0-9]+)", lines)
        if status != 200 or not length:
            sys.exit("the page answered %d" % status)
        length = int(length.group(1))
        if len(self.buffer) < length:
            # With room to spare: the page grows by a row after each write, and a fresh buffer of
            # its size costs the client more than the server's whole answer.
            self.buffer = bytearray(length + length // 4 + (1 << 20))
        view = memoryview(self.buffer)
        view[:len(rest)] = rest
        got = len(rest)
        while got < length:
            n = self.sock.recv_into(view[got:length])
            if n == 0:
                sys.exit("the server closed the connection")
            got += n
        return view[:length], time.perf_counter() - start

    def close(self):
        self.sock.close()


def run(build, stored, args):
    home = benchlib.Home("tv-web-bench-")
    program = nginx = None
    try:
        home.fill(benchlib.stored_row(n) for n in range(1, stored + 1))
        http_port, smtp_port = benchlib.free_port(), benchlib.free_port()
        home.write_preferences(smtp_port=smtp_port, http_port=http_port)
        program = benchlib.Program(build, home)
        program.wait_greeting(smtp_port)
        program.wait_listening(http_port)

        client = PageClient(http_port)
        page = bytes(client.fetch()[0])
        rows = page.count(ROW)
        if rows != stored:
            sys.exit("the page lists %d rows, expected %d" % (rows, stored))
        nginx, nginx_port = start_nginx(home, page)
        print("%d stored: page /index.htm %d rows, %d bytes; wrk -t%d -c%d -d%ds"
              % (stored, rows, len(page), args.threads, args.connections, args.seconds), flush=True)
        # Turns taken in alternation, so that both servers meet the same moments of a shared
        # machine; the medians are compared.
        runs = {"tessavar": [], "nginx": []}
        for turn in range(args.turns):
            for name, url, pids in (("tessavar", "http://127.0.0.1:%d/index.htm" % http_port, [program.pid]),
                                    ("nginx", "http://127.0.0.1:%d/index.htm" % nginx_port, nginx_pids(nginx))):
                rate, cpu, busy = wrk(url, args, pids)
                runs[name].append((rate, cpu, busy))
                print("  cached, turn %d: %-8s %.1f requests/s, %.2f ms CPU each (wrk busy %.0f %%)"
                      % (turn + 1, name, rate, cpu * 1000, busy * 100), flush=True)
        ours = statistics.median(r[0] for r in runs["tessavar"])
        ours_cpu = statistics.median(r[1] for r in runs["tessavar"])
        theirs = statistics.median(r[0] for r in runs["nginx"])
        theirs_cpu = statistics.median(r[1] for r in runs["nginx"])
        print("  cached (medians of %d turns): tessavar %.1f requests/s, %.2f ms CPU each; nginx (1 worker, saved "
              "copy) %.1f requests/s, %.2f ms CPU each" % (args.turns, ours, ours_cpu * 1000, theirs, theirs_cpu * 1000))
        print("  cached: CPU per request tessavar / nginx %.2fx (goal: at most 2x); throughput tessavar / nginx "
              "%.2fx" % (ours_cpu / theirs_cpu, ours / theirs), flush=True)

        # The same page from nginx to the same client: what its transfer alone costs.
        theirs_client = PageClient(nginx_port)
        transfer = []
        for _ in range(args.rounds + 1):
            transfer.append(theirs_client.fetch()[1])
        theirs_client.close()
        transfer = transfer[1:]  # the first answer grows the client's buffer

        after, cached = [], []
        client.fetch()  # the buffer grown to the page's size before the timed rounds
        with smtplib.SMTP("127.0.0.1", smtp_port, timeout=60) as mail:
            for i in range(args.rounds):
                mail.sendmail("bench@example.org", ["sink@example.net"], benchlib.make_message(i, 2048))
                body, t_after = client.fetch()
                body = bytes(body)
                if body.count(ROW) != rows + i + 1:
                    sys.exit("after write %d the page lists %d rows" % (i + 1, body.count(ROW)))
                again, t_cached = client.fetch()
                if again != body:
                    sys.exit("the cached page differs from the one built after the write")
                after.append(t_after)
                cached.append(t_cached)
        client.close()
        rss = program.rss_kb()
        rebuild = [a - c for a, c in zip(after, cached)]

        def ms(xs):
            return "median %6.2f ms, max %6.2f ms" % (statistics.median(xs) * 1000, max(xs) * 1000)

        print("  after a write (%d rounds): first fetch %s (goal at 100,000 stored: under 60 ms)"
              % (args.rounds, ms(after)))
        print("                            cached fetch %s" % ms(cached))
        print("                            rebuild      %s (the difference)" % ms(rebuild))
        print("                            nginx fetch  %s (the same page from its saved copy)" % ms(transfer))
        print("  after a write: fetch tessavar / nginx %.2fx (medians)"
              % (statistics.median(after) / statistics.median(transfer)))
        print("  RSS after the rounds: %.1f MiB" % (rss / 1024.0), flush=True)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(timeout=30)
        if program:
            program.stop()
        home.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stored", default="10000,100000")
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--turns", type=int, default=3)
    parser.add_argument("--connections", type=int, default=8)  # below the server's cap of 10
    parser.add_argument("--threads", type=int, default=8)  # one per connection
    parser.add_argument("--rounds", type=int, default=30)
    args = parser.parse_args()

    build = benchlib.build(["wrk", "nginx"])
    for stored in [int(n) for n in args.stored.split(",") if n]:
        run(build, stored, args)


if __name__ == "__main__":
    main()
