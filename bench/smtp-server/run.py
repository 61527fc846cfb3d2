#!/usr/bin/python3
"""Benchmark of the local SMTP server, on the running program.

Sends MESSAGES messages of SIZE bytes over CONNECTIONS parallel connections (one mail program
process each, Python's smtplib) to
  1. bin/tessavar itself (release build, its own preferences and data folder; every message is
     written to its file with fsync and recorded before its 250, and the working list and the web
     list page follow every write), with 0, 1,000 and 10,000 messages already stored, and
  2. aiosmtpd storing every message to a file with fsync before its 250,
  3. aiosmtpd writing and flushing every file in a pool of threads (its event loop goes on
     meanwhile, and the flushes of several connections overlap): the anchor of the goal,
in the same run, and prints messages per second, milliseconds per message, the program's time
from its start to its first SMTP greeting, its resident memory then and at its peak, and the
ratios. The load starts once the program greets (a connection the system accepts while the
program still starts up does not count). Goals: at least 1.5x the thread-pool aiosmtpd at every
size, and the cost per message with the most stored within 1.3x of the cost with none; at
100,000 stored, the first greeting within 1 s of the start and under 200 MB resident.

Usage: bench/smtp-server/run.py [--messages 2000] [--size 10240] [--connections 8]
                                [--prefill 0,1000,10000,100000]
Builds build-bench first (TESSAVAR_BENCH_BUILD_DIR names another build folder). Every server
runs on 127.0.0.1 in a temporary folder, which is removed afterwards; every run is bounded by
the mail programs' 60-second timeouts.
"""
import argparse
import multiprocessing
import os
import smtplib
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def send_batch(job):
    port, first, count, size = job
    messages = [benchlib.make_message(first + i, size) for i in range(count)]
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
        for msg in messages:
            s.sendmail("bench@example.org", ["sink@example.net"], msg)
    return count


def load(port, total, connections, size):
    per = [total // connections + (1 if i < total % connections else 0) for i in range(connections)]
    jobs, first = [], 0
    for count in per:
        jobs.append((port, first, count, size))
        first += count
    with multiprocessing.Pool(connections) as pool:
        start = time.perf_counter()
        sent = sum(pool.map(send_batch, jobs))
        elapsed = time.perf_counter() - start
    return sent, elapsed


def report(name, sent, elapsed, extra):
    rate = sent / elapsed
    print("%-34s %6d msgs in %6.2f s  %8.1f msg/s  %6.3f ms/msg  %s"
          % (name, sent, elapsed, rate, 1000.0 / rate, extra), flush=True)
    return rate


def run_program(build, prefill, args):
    home = benchlib.Home("tv-smtp-bench-")
    try:
        home.fill(benchlib.stored_row(n) for n in range(1, prefill + 1))
        port, http = benchlib.free_port(), benchlib.free_port()
        # The web interface runs too, as it does for a user who has it on.
        home.write_preferences(smtp_port=port, http_port=http)
        program = benchlib.Program(build, home)
        try:
            greeting = program.wait_greeting(port)
            program.wait_listening(http)
            started_rss = program.rss_kb()
            sent, elapsed = load(port, args.messages, args.connections, args.size)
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
        print("Tessavar (%d already stored): first greeting %.3f s after the start, RSS then %.1f MiB"
              % (prefill, greeting, started_rss / 1024.0))
        return report("Tessavar (%d already stored)" % prefill, sent, elapsed,
                      "peak RSS %6.1f MiB" % (peak / 1024.0))
    finally:
        home.remove()


def run_aiosmtpd(args, threads):
    home = benchlib.Home("tv-smtp-bench-peer-")
    try:
        folder = os.path.join(home.root, "aiosmtpd")
        port = benchlib.free_port()
        proc = benchlib.start_line_server(
            [benchlib.PYTHON, os.path.join(HERE, "aiosmtpd_files.py")] + (["--threads"] if threads else [])
            + [str(port), folder])
        try:
            sent, elapsed = load(port, args.messages, args.connections, args.size)
        finally:
            proc.stdin.close()
            proc.wait(timeout=60)
        files = len(os.listdir(folder))
        if files != sent:
            sys.exit("aiosmtpd stored %d files, expected %d" % (files, sent))
        return report("aiosmtpd, fsync in a thread pool" if threads else "aiosmtpd, fsync in its loop", sent,
                      elapsed, "")
    finally:
        home.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--size", type=int, default=10 * 1024)
    parser.add_argument("--connections", type=int, default=8)
    parser.add_argument("--prefill", default="0,1000,10000,100000")
    args = parser.parse_args()
    if args.connections > 10:
        sys.exit("the program serves at most 10 mail programs at a time")

    build = benchlib.build()
    print("%d messages of %d bytes over %d connections" % (args.messages, args.size, args.connections))
    rates = {}
    for prefill in [int(p) for p in args.prefill.split(",") if p]:
        rates[prefill] = run_program(build, prefill, args)
    in_loop = run_aiosmtpd(args, False)
    pooled = run_aiosmtpd(args, True)
    for prefill, rate in rates.items():
        print("Tessavar (%d stored) / aiosmtpd with a thread pool: %.2fx (goal: at least 1.5x); "
              "/ aiosmtpd flushing in its loop: %.2fx" % (prefill, rate / pooled, rate / in_loop))
    if len(rates) >= 2:
        few, many = min(rates), max(rates)
        print("ms/msg with %d stored / with %d stored: %.3f / %.3f = %.2fx (goal: at most 1.3x)"
              % (many, few, 1000.0 / rates[many], 1000.0 / rates[few], rates[few] / rates[many]))


if __name__ == "__main__":
    main()
