#!/usr/bin/python3
"""Benchmark of the web interface's message list, on the running program.

bin/tessavar (release build, its own preferences and data folder) serves /index.htm with STORED
messages in its table (each size in turn). Measured in the same run:
  - the cached page: requests per second with wrk, next to Debian's nginx (one worker, like the
    program's single event loop) serving a saved copy of the same page, and the server's CPU
    time per request (user and system, from /proc) for both (goal: at most 2x nginx's CPU per
    request). wrk's own CPU use is printed: near 100 % of its threads means the client, not the
    server, set the pace, and only the CPU per request compares the servers;
  - the page right after a write: ROUNDS times, a mail program hands the program one message
    over its local SMTP port (a new row), and as soon as the 250 has come the page is fetched;
    the time of that fetch, of a second (cached) fetch, and their difference, the rebuild, are
    printed (goal: the fetch after a write under 60 ms at 100,000 stored). Every page after a
    write must hold one more row.

Usage: bench/web/run.py [--stored 10000,100000] [--seconds 10] [--connections 8] [--threads 4]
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


def fetch(conn):
    start = time.perf_counter()
    conn.request("GET", "/index.htm")
    response = conn.getresponse()
    body = response.read()
    elapsed = time.perf_counter() - start
    if response.status != 200:
        sys.exit("the page answered %d" % response.status)
    return body, elapsed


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

        conn = http.client.HTTPConnection("127.0.0.1", http_port, timeout=60)
        page, _ = fetch(conn)
        rows = page.count(ROW)
        if rows != stored:
            sys.exit("the page lists %d rows, expected %d" % (rows, stored))
        nginx, nginx_port = start_nginx(home, page)
        print("%d stored: page /index.htm %d rows, %d bytes; wrk -t%d -c%d -d%ds"
              % (stored, rows, len(page), args.threads, args.connections, args.seconds), flush=True)
        ours, ours_cpu, ours_client = wrk("http://127.0.0.1:%d/index.htm" % http_port, args, [program.pid])
        theirs, theirs_cpu, theirs_client = wrk("http://127.0.0.1:%d/index.htm" % nginx_port, args,
                                                nginx_pids(nginx))
        print("  cached: tessavar %.1f requests/s, %.2f ms CPU each (wrk busy %.0f %%); nginx (1 worker, saved "
              "copy) %.1f requests/s, %.2f ms CPU each (wrk busy %.0f %%)"
              % (ours, ours_cpu * 1000, ours_client * 100, theirs, theirs_cpu * 1000, theirs_client * 100))
        print("  cached: CPU per request tessavar / nginx %.2fx (goal: at most 2x); throughput tessavar / nginx "
              "%.2fx" % (ours_cpu / theirs_cpu, ours / theirs), flush=True)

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
        rss = program.rss_kb()
        rebuild = [a - c for a, c in zip(after, cached)]

        def ms(xs):
            return "median %6.2f ms, max %6.2f ms" % (statistics.median(xs) * 1000, max(xs) * 1000)

        print("  after a write (%d rounds): first fetch %s (goal at 100,000 stored: under 60 ms)"
              % (args.rounds, ms(after)))
        print("                            cached fetch %s" % ms(cached))
        print("                            rebuild      %s (the difference)" % ms(rebuild))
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
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=8)  # below the server's cap of 10
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=30)
    args = parser.parse_args()

    build = benchlib.build(["wrk", "nginx"])
    for stored in [int(n) for n in args.stored.split(",") if n]:
        run(build, stored, args)


if __name__ == "__main__":
    main()
