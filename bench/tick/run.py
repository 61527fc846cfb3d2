#!/usr/bin/python3
"""Benchmark of the scheduler tick, on the running program.

bin/tessavar (release build, its own preferences and data folder) starts with STORED messages in
its table, DUE of them raw message files of SIZE bytes that become due together at a known second
(their start date), spread through the table; the tick runs every 100 ms (TESSAVAR_TICK_MS).
Measured in the same run:
  - how long the event loop is held: a probe connects to the program's local SMTP port every
    20 ms and times its greeting; the longest wait from the due second until all are delivered
    is printed (goal: at most 100 ms);
  - the delivery time: from the due second until an aiosmtpd sink has accepted every due message
    (it includes the wait for the next tick, at most 100 ms);
  - the same files delivered by the program's SMTP client alone (bench_smtp_client, all queued at
    once) to a fresh sink; the ratio of the two is printed (goal: at most 2x).

Usage: bench/tick/run.py [--stored 10000] [--due 100,1000] [--size 10240]
Builds build-bench first (TESSAVAR_BENCH_BUILD_DIR names another build folder). Everything runs
on 127.0.0.1 in temporary folders, which are removed afterwards; every wait is bounded.
"""
import argparse
import math
import os
import shutil
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TICK_MS = 100


def count_lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except OSError:
        return 0


def greeting_probe(port):
    """Connects every 20 ms and times the greeting."""
    return benchlib.Probe(lambda: benchlib.greeted(port, 120), 0.02)


def tick_run(build, home, stored, due, size):
    """Returns the delivery time, the longest hold, the probes and their failures, the peak RSS;
    leaves copies of the due files in <home>/files."""
    record = os.path.join(home.root, "sink.jsonl")
    files = os.path.join(home.root, "files")
    os.makedirs(files)
    sink, remote_port = benchlib.start_sink_on_free_port(record)
    program = None
    try:
        # The due messages become due together at a whole second far enough ahead for the start.
        start_second = math.ceil(time.time()) + 8
        step = stored // due
        due_nums = set(range(step, stored + 1, step)[:due])
        rows = []
        for n in range(1, stored + 1):
            if n in due_nums:
                name = "Due%05d.eml" % n
                text = benchlib.make_message(n, size)
                for folder in (home.data, files):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(text)
                rows.append((1, "", "", "", "bench message %d" % n, "", name, 1, 1, 24, 0, benchlib.NEVER,
                             benchlib.NEVER, 1, benchlib.stamp(start_second), 0, "2099-01-01 00:00:00"))
            else:
                rows.append(benchlib.stored_row(n))
        home.fill(rows)

        smtp_port = benchlib.free_port()
        home.write_preferences(smtp_port=smtp_port, remote_port=remote_port)
        program = benchlib.Program(build, home, tick_ms=TICK_MS)
        program.wait_greeting(smtp_port)
        probe = greeting_probe(smtp_port)
        probe.start()
        # The scheduler sends them at its first tick after the start date.
        due_at = start_second + 1.0
        if time.time() > due_at - 1:
            sys.exit("the program took too long to start")
        deadline = due_at + max(120, due * 0.5)
        delivered_at = benchlib.wait_until(lambda: count_lines(record) >= due, deadline)
        time.sleep(0.3)
        probe.stop()
        if delivered_at is None:
            sys.exit("only %d of %d due messages arrived in time" % (count_lines(record), due))
        waits = probe.waits(due_at, delivered_at + 0.3)
        hold, probes = max(waits) if waits else float("nan"), len(waits)
        peak = program.peak_rss_kb()
        program.stop()
        program = None
        con = sqlite3.connect(home.db_path)
        stamped = con.execute("SELECT count(*) FROM Messages WHERE LastSend <> ?", (benchlib.NEVER,)).fetchone()[0]
        con.close()
        if stamped != due:
            sys.exit("%d messages stamped as sent, expected %d" % (stamped, due))
        return delivered_at - due_at, hold, probes, probe.failures, peak
    finally:
        if program:
            program.stop()
        benchlib.stop_process(sink)


def client_run(build, home, due):
    """The same files through the SMTP client alone; returns its time."""
    record = os.path.join(home.root, "sink-client.jsonl")
    sink, port = benchlib.start_sink_on_free_port(record)
    try:
        out = subprocess.run([os.path.join(build, "bin", "bench_smtp_client"), str(port),
                              os.path.join(home.root, "files")], capture_output=True, text=True, timeout=600)
    finally:
        benchlib.stop_process(sink)
    if out.returncode != 0 or count_lines(record) != due:
        sys.exit("the client alone failed: %s %s" % (out.stdout, out.stderr))
    return float(out.stdout.split(" in ")[1].split()[0])


def idle_run(build, stored, seconds):
    """CPU milliseconds per tick of the idle program with stored schedules, none due; the
    first greeting's time and the RSS after the idle time."""
    home = benchlib.Home("tv-tick-idle-")
    program = None
    try:
        now = time.time()
        home.fill(benchlib.scheduled_row(n, now) for n in range(1, stored + 1))
        smtp_port = benchlib.free_port()
        home.write_preferences(smtp_port=smtp_port)
        program = benchlib.Program(build, home, tick_ms=TICK_MS)
        greeting = program.wait_greeting(smtp_port)
        time.sleep(2)  # the first ticks look at every message once
        before = program.cpu_seconds()
        time.sleep(seconds)
        used = program.cpu_seconds() - before
        rss = program.rss_kb()
        con = sqlite3.connect(home.db_path)
        sent = con.execute("SELECT count(*) FROM Messages WHERE LastSend > ?",
                           (benchlib.stamp(now),)).fetchone()[0]
        con.close()
        if sent:
            sys.exit("%d messages were due in the idle run" % sent)
        return used * 1000 / (seconds * 1000 / TICK_MS), greeting, rss
    finally:
        if program:
            program.stop()
        home.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stored", default="10000,100000")
    parser.add_argument("--due", default="100,1000")
    parser.add_argument("--size", type=int, default=10 * 1024)
    parser.add_argument("--idle", type=int, default=10)
    args = parser.parse_args()

    build = benchlib.build()
    empty, _, _ = idle_run(build, 0, args.idle)
    for stored in [int(n) for n in args.stored.split(",") if n]:
        idle, greeting, rss = idle_run(build, stored, args.idle)
        print("%d stored, idle: %.3f ms CPU per tick (none stored: %.3f ms; ratio %.2fx; goal at 100,000: under "
              "2 ms); first greeting %.3f s after the start; RSS %.1f MiB"
              % (stored, idle, empty, idle / empty if empty else float("nan"), greeting, rss / 1024.0), flush=True)
        print("%d stored, tick every %d ms, due files of %d bytes" % (stored, TICK_MS, args.size), flush=True)
        for due in [int(d) for d in args.due.split(",") if d]:
            home = benchlib.Home("tv-tick-bench-")
            try:
                delivery, hold, probes, failures, peak = tick_run(build, home, stored, due, args.size)
                alone = client_run(build, home, due)
            finally:
                home.remove()
            print("%4d due: delivered in %6.3f s after the due second; event loop held at most %6.1f ms "
                  "(%d greetings, %d failed); peak RSS %.1f MiB" % (due, delivery, hold * 1000, probes, failures,
                                                                    peak / 1024.0))
            print("%4d due: SMTP client alone %6.3f s; ratio %.2fx (goal: at most 2x); longest hold goal: 100 ms"
                  % (due, alone, delivery / alone), flush=True)


if __name__ == "__main__":
    main()
