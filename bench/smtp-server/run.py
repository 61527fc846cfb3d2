#!/usr/bin/python3
"""Benchmark of the local SMTP server.

Sends MESSAGES messages of SIZE bytes over CONNECTIONS parallel connections (one mail program
process each, Python's smtplib) to
  1. Tessavar's local SMTP server (bench_smtp_server: file fsync'ed and record committed before
     every 250), with 1,000 and with 10,000 messages already stored, and
  2. aiosmtpd storing every message to a file with fsync before its 250,
in the same run, and prints messages per second and the server's peak resident memory.

Usage: bench/smtp-server/run.py [--build BUILD_DIR] [--messages 2000] [--size 10240]
                                [--connections 8] [--prefill 1000,10000] [--scratch DIR]
Everything runs on 127.0.0.1 in temporary folders, which are removed afterwards.
"""
import argparse
import multiprocessing
import os
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_message(n, size):
    head = ("From: Bench <bench@example.org>\r\nTo: Sink <sink@example.net>\r\n"
            "Subject: bench message %d\r\n\r\n" % n).encode()
    line = b"The quick brown fox jumps over the lazy dog; 0123456789 abcdefghijklmnopq\r\n"
    body = bytearray()
    i = 0
    while len(head) + len(body) < size:
        # Every tenth line begins with a full stop, so dot-stuffing is part of the work.
        body += (b"." if i % 10 == 0 else b"") + line
        i += 1
    return head + bytes(body[: size - len(head)])


def send_batch(job):
    port, first, count, size = job
    messages = [make_message(first + i, size) for i in range(count)]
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


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def start(cmd, timeout=600):
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if line.strip() == "READY":
            return proc
    proc.kill()
    raise RuntimeError("server did not start: %s" % " ".join(cmd))


def stop(proc):
    proc.stdin.close()
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def run_server(name, cmd, port, folder, args):
    proc = start(cmd)
    try:
        sent, elapsed = load(port, args.messages, args.connections, args.size)
        peak = peak_rss_kb(proc.pid)
    finally:
        stop(proc)
    stored = len([f for f in os.listdir(folder) if f.endswith(".eml")])
    rate = sent / elapsed
    print("%-34s %6d msgs in %6.2f s  %8.1f msg/s  %6.3f ms/msg  peak RSS %6.1f MiB  files %d"
          % (name, sent, elapsed, rate, 1000.0 / rate, peak / 1024.0, stored), flush=True)
    return rate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--size", type=int, default=10 * 1024)
    parser.add_argument("--connections", type=int, default=8)
    parser.add_argument("--prefill", default="1000,10000")
    parser.add_argument("--scratch", default=None, help="folder for the data folders (default: the system's temp)")
    args = parser.parse_args()

    driver = os.path.join(args.build, "bin", "bench_smtp_server")
    if not os.access(driver, os.X_OK):
        sys.exit("build the target bench_smtp_server first (%s missing)" % driver)
    print("%d messages of %d bytes over %d connections" % (args.messages, args.size, args.connections))

    scratch = tempfile.mkdtemp(prefix="tv-smtp-bench-", dir=args.scratch)
    try:
        rates = {}
        for prefill in [int(p) for p in args.prefill.split(",") if p]:
            folder = os.path.join(scratch, "tessavar-%d" % prefill)
            port = free_port()
            rates[prefill] = run_server(
                "Tessavar (%d already stored)" % prefill,
                [driver, "--folder", folder, "--port", str(port), "--prefill", str(prefill)], port, folder, args)
        folder = os.path.join(scratch, "aiosmtpd")
        port = free_port()
        reference = run_server("aiosmtpd, files with fsync",
                               ["/usr/bin/python3", os.path.join(HERE, "aiosmtpd_files.py"), str(port), folder],
                               port, folder, args)
        for prefill, rate in rates.items():
            print("Tessavar (%d stored) / aiosmtpd: %.2fx" % (prefill, rate / reference))
        if len(rates) >= 2:
            few, many = min(rates), max(rates)
            print("ms/msg with %d stored vs %d stored: %.3f vs %.3f"
                  % (few, many, 1000.0 / rates[few], 1000.0 / rates[many]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
