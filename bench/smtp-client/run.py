#!/usr/bin/python3
"""Benchmark of the SMTP client.

Writes MESSAGES message files of about SIZE bytes, then, in the same run and to the same sink
(aiosmtpd on 127.0.0.1, recording every message it accepts), delivers them
  1. with Tessavar's SMTP client (bench_smtp_client: all files queued at once, one connection
     per message, as the program does), and
  2. with Python's smtplib, one connection per message (as the client makes), one after another,
     in one process: the anchor, and
  3. with msmtp, one process per file, one after another (shown beside it: msmtp waits for
     delayed acknowledgements on every message, so it flatters the client),
and prints messages per second for each and the ratios. Every run is checked: the sink must have
accepted every message. The client does not read the message store, so the number of stored
messages does not enter here. Every run is checked: the sink must have accepted
every message.

Usage: bench/smtp-client/run.py [--build BUILD_DIR] [--messages 1000] [--size 4096] [--rounds 3]
Everything runs on 127.0.0.1 in a temporary folder, which is removed afterwards.
"""
import argparse
import os
import smtplib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import free_port, make_message, start_sink  # noqa: E402



def count_lines(path):
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return sum(1 for _ in f)


def run_tessavar(binary, port, folder):
    start = time.perf_counter()
    done = subprocess.run([binary, str(port), folder], capture_output=True, text=True, timeout=1800,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("bench_smtp_client failed: " + done.stdout + done.stderr)
    return elapsed


def run_msmtp(port, files):
    start = time.perf_counter()
    for path in files:
        with open(path, "rb") as f:
            done = subprocess.run(["msmtp", "--host=127.0.0.1", "--port=%d" % port, "--auth=off", "--tls=off",
                                   "--from=bench@example.org", "--", "sink@example.net"], stdin=f,
                                  capture_output=True, timeout=60)
        if done.returncode != 0:
            sys.exit("msmtp failed on %s: %s" % (path, done.stderr.decode(errors="replace")))
    return time.perf_counter() - start


def run_smtplib(port, files):
    start = time.perf_counter()
    for path in files:
        with open(path, "rb") as f:
            text = f.read()
        with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
            s.sendmail("bench@example.org", ["sink@example.net"], text)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--messages", type=int, default=1000)
    ap.add_argument("--size", type=int, default=4096)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()

    binary = os.path.join(args.build, "bin", "bench_smtp_client")
    if not os.path.exists(binary):
        sys.exit("build bench_smtp_client first: cmake --build %s --target bench_smtp_client" % args.build)
    if not shutil.which("msmtp"):
        sys.exit("msmtp is not installed (apt-get install msmtp)")

    tmp = tempfile.mkdtemp(prefix="tessavar-bench-client-")
    sink = None
    try:
        folder = os.path.join(tmp, "messages")
        os.mkdir(folder)
        files = []
        for n in range(args.messages):
            path = os.path.join(folder, "Msg%05d.eml" % n)
            with open(path, "wb") as f:
                f.write(make_message(n, args.size))
            files.append(path)

        port = free_port()
        record = os.path.join(tmp, "record.jsonl")
        sink = start_sink(port, record)
        print("%d messages of about %d bytes, aiosmtpd sink on 127.0.0.1:%d, %d rounds"
              % (args.messages, args.size, port, args.rounds))
        results = {"tessavar": [], "smtplib": [], "msmtp": []}
        for r in range(args.rounds):
            for name in results:
                before = count_lines(record)
                if name == "tessavar":
                    elapsed = run_tessavar(binary, port, folder)
                elif name == "smtplib":
                    elapsed = run_smtplib(port, files)
                else:
                    elapsed = run_msmtp(port, files)
                got = count_lines(record) - before
                if got != args.messages:
                    sys.exit("%s: the sink accepted %d of %d messages" % (name, got, args.messages))
                rate = args.messages / elapsed
                results[name].append(rate)
                print("round %d  %-9s %7.2f s  %8.1f messages/s" % (r + 1, name, elapsed, rate))
        for name, rates in results.items():
            rates.sort()
            print("median   %-9s %8.1f messages/s" % (name, rates[len(rates) // 2]))
        def median(name):
            return sorted(results[name])[args.rounds // 2]
        print("tessavar / smtplib: %.2f (the anchor)" % (median("tessavar") / median("smtplib")))
        print("tessavar / msmtp:   %.2f" % (median("tessavar") / median("msmtp")))
    finally:
        if sink:
            sink.terminate()
            sink.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
