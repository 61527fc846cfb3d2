#!/usr/bin/python3
"""Benchmark of the local SMTP server, on the running program.

Sends MESSAGES messages of SIZE bytes over CONNECTIONS parallel connections (one mail program
process each, Python's smtplib) to
  1. bin/tessavar itself (release build, its own preferences and data folder; every message is
     written to its file with fsync and recorded before its 250, and the working list and the web
     list page follow every write), with 0 and 100,000 messages already stored,
  2. a small Go mail sink (go_sink/, built from Debian's golang-github-emersion-go-smtp-dev: one
     goroutine per connection, every message to its own file, the file and its folder flushed
     before the 250),
  3. the same Go sink doing the program's whole durable work per message before its 250
     (go_sqlite_sink/, with Debian's golang-github-mattn-go-sqlite3-dev): file and folder flushed,
     then a row naming the file committed to SQLite (table Messages as the program has it,
     write-ahead log, synchronous=FULL), its database holding as many rows as the program's
     (0 and 100,000),
  4. aiosmtpd writing and flushing every file in a pool of threads (its event loop goes on
     meanwhile, and the flushes of several connections overlap),
  5. aiosmtpd storing every message to a file with fsync in its event loop,
in turns that alternate between them (TURNS of each), and prints messages per second,
milliseconds per message, the program's longest wait for a greeting while the load runs (a probe
connects again and again beside the mail programs), its memory, and per turn and overall (the
median of the turns) the ratios. The load starts once the program greets. Goals: at least 1.0x
the Go sink with SQLite and 1.5x the thread-pool aiosmtpd, with 0 and with 100,000 stored (the
plain Go sink, which records no row, is shown beside them).

Usage: bench/smtp-server/run.py [--messages 2000] [--size 10240] [--connections 8]
                                [--prefill 0,100000] [--turns 3]
Builds build-bench first (TESSAVAR_BENCH_BUILD_DIR names another build folder) and the Go sink;
installs what they need (apt). Every server runs on 127.0.0.1 in a temporary folder; all of them
are removed once the whole run is over, not between the servers' runs: removing thousands of
files makes new files slower to create for a while (ext4 passes over recently freed inodes), and
that would fall on whichever server ran next. Every run is bounded by the mail programs'
60-second timeouts.
"""
import argparse
import multiprocessing
import os
import sqlite3
import smtplib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# The temporary folders of the servers that have run, removed at the end of the whole run.
SPENT = []
GO_PACKAGES = ["golang-go", "golang-github-emersion-go-smtp-dev", "golang-github-emersion-go-sasl-dev",
               "golang-github-mattn-go-sqlite3-dev", "libsqlite3-dev", "pkg-config"]


def send_batch(job):
    port, first, count, size = job
    messages = [benchlib.make_message(first + i, size) for i in range(count)]
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
        for msg in messages:
            s.sendmail("bench@example.org", ["sink@example.net"], msg)
    return count


class GreetingProbe:
    """Connects again and again while the load runs and keeps the longest wait from the connect
    to the 220 greeting."""

    def __init__(self, port):
        self.port = port
        self.longest = 0.0
        self.probes = 0
        self.failures = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.done.is_set():
            start = time.perf_counter()
            try:
                ok = benchlib.greeted(self.port, 30)
            except OSError:
                ok = False
            waited = time.perf_counter() - start
            self.probes += 1
            if ok:
                self.longest = max(self.longest, waited)
            else:
                self.failures += 1
            self.done.wait(0.05)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join(timeout=60)


def load(port, total, connections, size, probe=False):
    per = [total // connections + (1 if i < total % connections else 0) for i in range(connections)]
    jobs, first = [], 0
    for count in per:
        jobs.append((port, first, count, size))
        first += count
    with multiprocessing.Pool(connections) as pool:
        prober = GreetingProbe(port) if probe else None
        if prober:
            prober.__enter__()
        try:
            start = time.perf_counter()
            sent = sum(pool.map(send_batch, jobs))
            elapsed = time.perf_counter() - start
        finally:
            if prober:
                prober.__exit__()
    return sent, elapsed, prober


def report(name, sent, elapsed, extra=""):
    rate = sent / elapsed
    print("  %-36s %6d msgs in %6.2f s  %8.1f msg/s  %6.3f ms/msg  %s"
          % (name, sent, elapsed, rate, 1000.0 / rate, extra), flush=True)
    return rate


def build_go_sinks():
    """Builds go_sink/ and go_sqlite_sink/ offline from Debian's Go packages; returns the build
    folder and the two binaries."""
    folder = tempfile.mkdtemp(prefix="tv-go-sink-")
    env = dict(os.environ, GOPATH="/usr/share/gocode", GO111MODULE="off", GOFLAGS="", GOPROXY="off",
               GOCACHE=os.path.join(folder, "cache"))
    binaries = []
    for name in ("go_sink", "go_sqlite_sink"):
        binary = os.path.join(folder, name)
        subprocess.run(["go", "build", "-o", binary, "."], cwd=os.path.join(HERE, name), env=env, check=True)
        binaries.append(binary)
    return folder, binaries[0], binaries[1]


def run_program(build, prefill, args):
    home = benchlib.Home("tv-smtp-bench-")
    try:
        home.fill(benchlib.stored_row(n) for n in range(1, prefill + 1))
        port, http = benchlib.free_port(), benchlib.free_port()
        # The web interface runs too, as it does for a user who has it on.
        home.write_preferences(smtp_port=port, http_port=http)
        program = benchlib.Program(build, home)
        try:
            program.wait_greeting(port)
            program.wait_listening(http)
            try:
                sent, elapsed, probe = load(port, args.messages, args.connections, args.size, probe=True)
            except smtplib.SMTPException:
                # What the program said of the refusal, before the folder goes.
                with open(home.log_path, errors="replace") as log:
                    sys.stderr.write("".join(line for line in log if "Message saved into" not in line))
                raise
            peak = program.peak_rss_kb()
        finally:
            program.stop()
        con = sqlite3.connect(home.db_path)
        rows = con.execute("SELECT count(*) FROM Messages").fetchone()[0]
        con.close()
        files = len([f for f in os.listdir(home.data) if f.endswith(".eml")])
        if rows != prefill + sent or files != sent:
            sys.exit("the program stored %d rows and %d files, expected %d and %d"
                     % (rows, files, prefill + sent, sent))
        rate = report("Tessavar (%d already stored)" % prefill, sent, elapsed,
                      "longest greeting wait %6.1f ms (%d probes, %d failed), peak RSS %6.1f MiB"
                      % (probe.longest * 1000.0, probe.probes, probe.failures, peak / 1024.0))
        return rate, probe.longest
    finally:
        SPENT.append(home)


def run_peer(name, command, args, prefill=None):
    """prefill: the peer keeps a database too (its path follows the folder), with that many rows
    stored before the load."""
    home = benchlib.Home("tv-smtp-bench-peer-")
    try:
        folder = os.path.join(home.root, "store")
        port = benchlib.free_port()
        extra = []
        if prefill is not None:
            home.fill(benchlib.stored_row(n) for n in range(1, prefill + 1))
            extra = [home.db_path]
        proc = benchlib.start_line_server(command + [str(port), folder] + extra)
        try:
            sent, elapsed, _ = load(port, args.messages, args.connections, args.size)
        finally:
            proc.stdin.close()
            proc.wait(timeout=60)
        files = len(os.listdir(folder))
        if files != sent:
            sys.exit("%s stored %d files, expected %d" % (name, files, sent))
        if prefill is not None:
            con = sqlite3.connect(home.db_path)
            rows = con.execute("SELECT count(*) FROM Messages").fetchone()[0]
            con.close()
            if rows != prefill + sent:
                sys.exit("%s stored %d rows, expected %d" % (name, rows, prefill + sent))
        return report(name, sent, elapsed)
    finally:
        SPENT.append(home)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--size", type=int, default=10 * 1024)
    parser.add_argument("--connections", type=int, default=8)
    parser.add_argument("--prefill", default="0,100000")
    parser.add_argument("--turns", type=int, default=3)
    args = parser.parse_args()
    if args.connections > 9:
        sys.exit("the program serves at most 10 connections at a time, one of them the greeting probe")

    build = benchlib.build(GO_PACKAGES)
    go_folder, go_sink, go_sqlite_sink = build_go_sinks()
    aiosmtpd = [benchlib.PYTHON, os.path.join(HERE, "aiosmtpd_files.py")]
    prefills = [int(p) for p in args.prefill.split(",") if p]
    # (name, key, command, rows stored in its database beforehand or None)
    peers = [("Go sink (go-smtp), file+folder fsync", "go", [go_sink], None)]
    peers += [("Go sink + SQLite row (%d stored)" % p, ("gosql", p), [go_sqlite_sink], p) for p in prefills]
    peers += [("aiosmtpd, fsync in a thread pool", "pooled", aiosmtpd + ["--threads"], None),
              ("aiosmtpd, fsync in its loop", "loop", aiosmtpd, None)]
    print("%d messages of %d bytes over %d connections, %d turns" % (args.messages, args.size, args.connections,
                                                                    args.turns))
    rates = {}
    waits = {p: [] for p in prefills}
    try:
        for turn in range(1, args.turns + 1):
            print("Turn %d" % turn, flush=True)
            # The servers take turns in an order that changes from turn to turn, so that a slow
            # moment of the machine does not fall on one of them only.
            order = [("program", p) for p in prefills] + [("peer", i) for i in range(len(peers))]
            shift = (turn - 1) % len(order)
            for kind, which in order[shift:] + order[:shift]:
                if kind == "program":
                    rate, wait = run_program(build, which, args)
                    rates.setdefault(("program", which), []).append(rate)
                    waits[which].append(wait)
                else:
                    name, key, command, prefill = peers[which]
                    rates.setdefault(("peer", key), []).append(run_peer(name, command, args, prefill))
            for p in prefills:
                mine = rates[("program", p)][-1]
                print("  turn %d, Tessavar (%d stored): %.2fx the Go sink with SQLite, %.2fx the thread-pool aiosmtpd, "
                      "%.2fx the plain Go sink"
                      % (turn, p, mine / rates[("peer", ("gosql", p))][-1], mine / rates[("peer", "pooled")][-1],
                         mine / rates[("peer", "go")][-1]))
    finally:
        for home in SPENT:
            home.remove()
        subprocess.run(["rm", "-rf", go_folder])

    median = {k: statistics.median(v) for k, v in rates.items()}
    print("Medians of %d turns (msg/s): Go sink %.1f, %s, aiosmtpd thread pool %.1f, aiosmtpd in its loop %.1f"
          % (args.turns, median[("peer", "go")],
             ", ".join("Go sink + SQLite row (%d stored) %.1f" % (p, median[("peer", ("gosql", p))]) for p in prefills),
             median[("peer", "pooled")], median[("peer", "loop")]))
    for p in prefills:
        mine = median[("program", p)]
        ratios_sql = [a / b for a, b in zip(rates[("program", p)], rates[("peer", ("gosql", p))])]
        ratios_pool = [a / b for a, b in zip(rates[("program", p)], rates[("peer", "pooled")])]
        print("Tessavar (%d stored): %.1f msg/s; %.2fx the Go sink with SQLite (goal: at least 1.0x; turns %s), "
              "%.2fx the thread-pool aiosmtpd (goal: at least 1.5x; turns %s), %.2fx the plain Go sink, "
              "%.2fx aiosmtpd in its loop; longest greeting wait during intake %.1f ms"
              % (p, mine, mine / median[("peer", ("gosql", p))], " ".join("%.2f" % r for r in ratios_sql),
                 mine / median[("peer", "pooled")], " ".join("%.2f" % r for r in ratios_pool),
                 mine / median[("peer", "go")], mine / median[("peer", "loop")], max(waits[p]) * 1000.0))


if __name__ == "__main__":
    main()
