#!/usr/bin/python3
"""Benchmark of one large raw message through the SMTP client.

Writes a message file of SIZE bytes (32 MB by default), then, in the same run and to the same sink
(aiosmtpd on 127.0.0.1, recording what it accepts), sends it
  1. with Tessavar's SMTP client reading the text from the file as it goes out (bench_smtp_client_file),
  2. the same client with the text read into memory first (a composed message's way), for contrast, and
  3. with Python's smtplib (sendmail with the file's bytes),
and prints each one's time, the client's peak memory growth over the message size (goal: under 0.5 for
the file), and the time of Tessavar's client against smtplib's. Every run is checked: the sink must have
received the file's bytes.

Usage: bench/smtp-client-large/run.py [--build BUILD_DIR] [--size 33554432] [--rounds 3]
Everything runs on 127.0.0.1 in a temporary folder, which is removed afterwards.
"""
import argparse
import base64
import json
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import free_port, make_message, start_sink  # noqa: E402



def last_received(record):
    with open(record) as f:
        lines = f.read().splitlines()
    return base64.b64decode(json.loads(lines[-1])["data_b64"]) if lines else None


def check(name, record, count_before, text):
    with open(record) as f:
        count = len(f.read().splitlines())
    if count != count_before + 1:
        sys.exit("%s: the sink did not accept the message" % name)
    got = last_received(record)
    # A text whose last line has no line end gets one on the wire.
    if got not in (text, text + b"\r\n"):
        sys.exit("%s: the sink received other bytes (%d instead of %d)" % (name, len(got), len(text)))
    return count


def run_tessavar(binary, port, path, in_memory):
    args = [binary, str(port), path] + (["--in-memory"] if in_memory else [])
    done = subprocess.run(args, capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        sys.exit("bench_smtp_client_file failed: " + done.stdout + done.stderr)
    fields = done.stdout.split()
    values = dict(zip(fields[0::2], fields[1::2]))
    return float(values["seconds"]), int(values["peak_kb"]) - int(values["rss_before_kb"])


def run_smtplib(port, text):
    start = time.perf_counter()
    with smtplib.SMTP("127.0.0.1", port, timeout=300) as s:
        s.sendmail("bench@example.org", ["sink@example.net"], text)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--size", type=int, default=32 * 1024 * 1024)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()

    binary = os.path.join(args.build, "bin", "bench_smtp_client_file")
    if not os.path.exists(binary):
        sys.exit("build bench_smtp_client_file first: cmake --build %s --target bench_smtp_client_file" % args.build)

    tmp = tempfile.mkdtemp(prefix="tessavar-bench-large-")
    sink = None
    try:
        path = os.path.join(tmp, "Msg1.eml")
        text = make_message(1, args.size)
        with open(path, "wb") as f:
            f.write(text)
        port = free_port()
        record = os.path.join(tmp, "record.jsonl")
        open(record, "w").close()
        sink = start_sink(port, record)
        print("one message of %d bytes, aiosmtpd sink on 127.0.0.1:%d, %d rounds" % (args.size, port, args.rounds))
        # What the first connection costs whatever the size (the network and TLS libraries).
        small = os.path.join(tmp, "Msg0.eml")
        small_text = make_message(0, 2048)
        with open(small, "wb") as f:
            f.write(small_text)
        _, fixed_kb = run_tessavar(binary, port, small, False)
        count = check("2 KB file", record, 0, small_text)
        print("a 2 KB message: peak memory growth %.1f MB (the same for every size)" % (fixed_kb / 1024))
        times = {"file": [], "in memory": [], "smtplib": []}
        growth = {"file": [], "in memory": []}
        for r in range(args.rounds):
            for name in ("file", "in memory", "smtplib"):
                if name == "smtplib":
                    elapsed = run_smtplib(port, text)
                    print("round %d  %-10s %7.2f s" % (r + 1, name, elapsed))
                else:
                    elapsed, grown_kb = run_tessavar(binary, port, path, name == "in memory")
                    ratio = grown_kb * 1024 / args.size
                    growth[name].append(ratio)
                    print("round %d  %-10s %7.2f s  peak memory growth %7.1f MB = %.2f x the message"
                          % (r + 1, name, elapsed, grown_kb / 1024, ratio))
                times[name].append(elapsed)
                count = check(name, record, count, text)

        def median(values):
            return sorted(values)[len(values) // 2]
        print("median   file       %7.2f s, peak memory over message size %.2f (goal: under 0.5; %.2f beyond "
              "what a 2 KB message takes)" % (median(times["file"]), median(growth["file"]),
                                              median(growth["file"]) - fixed_kb * 1024 / args.size))
        print("median   in memory  %7.2f s, peak memory over message size %.2f"
              % (median(times["in memory"]), median(growth["in memory"])))
        print("median   smtplib    %7.2f s" % median(times["smtplib"]))
        print("tessavar (file) / smtplib time: %.2f" % (median(times["file"]) / median(times["smtplib"])))
    finally:
        if sink:
            sink.terminate()
            sink.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
