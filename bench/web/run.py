#!/usr/bin/python3
"""Benchmark of the web interface's message list, on the running program.

bin/tessavar (release build, its own preferences and data folder) serves /index.htm with STORED
messages in its table. Measured in the same run:
  - the cached page: requests per second with wrk, next to Debian's nginx (one worker, like the
    program's single event loop) serving a saved copy of the same page (goal: at least 1x nginx);
  - the page right after a write: ROUNDS times, a mail program hands the program one message
    over its local SMTP port (a new row), and as soon as the 250 has come the page is fetched;
    the time of that fetch, of a second (cached) fetch, and their difference, the rebuild, are
    printed (goal: a rebuild under 15 ms). Every page after a write must hold one more row.

Usage: bench/web/run.py [--stored 10000] [--seconds 10] [--connections 8] [--threads 2]
                        [--rounds 30]
Builds build-bench first (TESSAVAR_BENCH_BUILD_DIR names another build folder). Everything runs
on 127.0.0.1 in a temporary folder, which is removed afterwards; wrk runs for a fixed time.
"""
import argparse
import http.client
import os
import re
import smtplib
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

ROW = b'<tr class="msg">'


def wrk(url, args):
    out = subprocess.run(["wrk", "-t%d" % args.threads, "-c%d" % args.connections, "-d%ds" % args.seconds, url],
                         capture_output=True, text=True, timeout=args.seconds + 60).stdout
    for bad in ("Non-2xx", "Socket errors"):
        if bad in out:
            print("  %s: %s" % (url, [line for line in out.splitlines() if bad in line][0].strip()))
    match = re.search(r"^Requests/sec:\s+([0-9.]+)", out, re.M)
    if not match:
        sys.exit("wrk gave no figure for %s:\n%s" % (url, out))
    return float(match.group(1))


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


def fetch(conn):
    start = time.perf_counter()
    conn.request("GET", "/index.htm")
    response = conn.getresponse()
    body = response.read()
    elapsed = time.perf_counter() - start
    if response.status != 200:
        sys.exit("the page answered %d" % response.status)
    return body, elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stored", type=int, default=10000)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=8)  # below the server's cap of 10
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=30)
    args = parser.parse_args()

    build = benchlib.build(["wrk", "nginx"])
    home = benchlib.Home("tv-web-bench-")
    program = nginx = None
    try:
        home.fill(benchlib.stored_row(n) for n in range(1, args.stored + 1))
        http_port, smtp_port = benchlib.free_port(), benchlib.free_port()
        home.write_preferences(smtp_port=smtp_port, http_port=http_port)
        program = benchlib.Program(build, home)
        program.wait_listening(http_port)
        program.wait_listening(smtp_port)

        conn = http.client.HTTPConnection("127.0.0.1", http_port, timeout=30)
        page, _ = fetch(conn)
        rows = page.count(ROW)
        if rows != args.stored:
            sys.exit("the page lists %d rows, expected %d" % (rows, args.stored))
        nginx, nginx_port = start_nginx(home, page)
        print("page /index.htm: %d rows, %d bytes; wrk -t%d -c%d -d%ds"
              % (rows, len(page), args.threads, args.connections, args.seconds), flush=True)
        ours = wrk("http://127.0.0.1:%d/index.htm" % http_port, args)
        theirs = wrk("http://127.0.0.1:%d/index.htm" % nginx_port, args)
        print("cached: tessavar %.1f requests/s, nginx (1 worker, saved copy) %.1f requests/s, ratio %.2fx "
              "(goal: at least 1x)" % (ours, theirs, ours / theirs), flush=True)

        after, cached = [], []
        with smtplib.SMTP("127.0.0.1", smtp_port, timeout=60) as mail:
            for i in range(args.rounds):
                mail.sendmail("bench@example.org", ["sink@example.net"], benchlib.make_message(i, 2048))
                body, t_after = fetch(conn)
                if body.count(ROW) != rows + i + 1:
                    sys.exit("after write %d the page lists %d rows" % (i + 1, body.count(ROW)))
                again, t_cached = fetch(conn)
                if again != body:
                    sys.exit("the cached page differs from the one built after the write")
                after.append(t_after)
                cached.append(t_cached)
        conn.close()
        rebuild = [a - c for a, c in zip(after, cached)]

        def ms(xs):
            return "median %6.2f ms, max %6.2f ms" % (statistics.median(xs) * 1000, max(xs) * 1000)

        print("after a write (%d rounds): first fetch %s" % (args.rounds, ms(after)))
        print("                          cached fetch %s" % ms(cached))
        print("                          rebuild      %s (goal: under 15 ms)" % ms(rebuild), flush=True)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(timeout=30)
        if program:
            program.stop()
        home.remove()


if __name__ == "__main__":
    main()
