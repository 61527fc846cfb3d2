#!/usr/bin/python3
"""Benchmark of one message to many recipients, on the running program.

1. A due message to N recipients, each of SIZES in turn: 1, which shows the waits the program
   has with no list to read (a database write flushed to disk on the event loop, a busy machine)
   and may pass the goal by itself; 2,000, the yardstick of linear growth; 16,000 and 32,000.
   bin/tessavar (release build, its own preferences and data folder, the web interface on, the
   tick every 100 ms) holds STORED inactive messages and one that becomes due at a known second;
   an aiosmtpd sink on 127.0.0.1 (tests/peers/smtp_sink.py) takes every RCPT. The message comes
   in two kinds, each in a run of its own:
     file      a raw message file in the data folder whose To header names the N recipients, one
               in eight with a quoted display name ("Person 123" <p123@example.net>), folded over
               lines; the SMTP client reads the envelope from the file's header block;
     composed  a composed message whose MsgTo holds the same list; the scheduler composes the
               text and the client reads the envelope from that text.
   Measured in the same run:
     - the longest wait, and the 99th percentile, of the page /index.htm that a probe asks for
       every 2 ms on one kept connection, from the due second until the sink has the message
       (goal: the event loop never held more than 50 ms); also the delivery time, and when the
       longest waits fell (seconds after the message became due). The sink must have the message
       once, with the N recipients, each once. Each size runs DUE_TURNS times, each time in a
       program of its own: the longest wait is printed per run, and the goal is read on the
       median of those longest waits, beside the 1-recipient control, whose longest waits are
       the machine's own (the tick's commit flushed to disk can take 40-50 ms by itself on a
       virtual machine);
     - the time to prepare the envelope on the same objects the program wires, in
       bench_recipients_envelope (bench/recipients/envelope_bench.cpp): the same file read by
       EmailMsg::createFromFile, the same list composed by OutgoingMessage::compose and read by
       EmailMsg::create; median and fastest of up to 20 rounds within 3 seconds, and the
       instructions of one round counted by valgrind's callgrind (only inside that round). The
       ratio between the two largest sizes (of 100 or more) is printed (goal: linear growth, about
       2x for twice the recipients; met up to 2.5x), read on the instruction counts: they measure
       the work itself and are the same from run to run, where the times also carry what the
       machine did meanwhile (on a virtual machine a round whose memory is faulted in anew can
       take several times as long); the ratio of the fastest times is printed beside it.
2. Intake through the local SMTP server: a mail program (a raw socket client) gives one message
   with 1,000 RCPTs and a To header naming 10,000 addresses, and times the answer to the end of
   the text: the text goes out, then, after a pause that lets the server take it in, the line "."
   alone, and the clock runs from that line to the 250. Two cases: the header names the 1,000
   (every tenth of its names), and the header names none of them. Beside the program, in the
   same run, a build of commit 6536e8e (from before every recipient list was read by one splitter
   and each mailbox kept once), made once from `git archive` of the commit with that commit's own
   scripts into build-bench-6536e8e/ (a rerun reuses it). Both run side by side; in each of
   TURNS turns every case goes to both, MESSAGES times each, in an order that alternates from
   turn to turn. The medians and the ratio program / 6536e8e are printed per case (goal: at most
   1.0 in both).
3. A summary of the goals, and whether each is met.

Usage: bench/recipients/run.py [--sizes 1,2000,16000,32000] [--kinds file,composed] [--stored 100]
                               [--due-turns 3] [--turns 5] [--messages 3] [--skip-due] [--skip-intake]
Builds build-bench first (TESSAVAR_BENCH_BUILD_DIR names another build folder, which must hold
bench_recipients_envelope too). Everything runs on 127.0.0.1 in temporary folders, which are
removed afterwards; every wait is bounded and every process started here is stopped at the end.
"""
import argparse
import http.client
import json
import math
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

TICK_MS = 100
HOLD_GOAL_MS = 50.0
GROWTH_SLACK = 1.25  # linear growth: "about 2x" for twice the recipients counts up to 2.5x
OLD_COMMIT = "6536e8e"
SENDER = "bench@example.org"
# What the client reads of a message file's header block (EmailMsg::kMaxHeaderBytes).
MAX_HEADER_BYTES = 1024 * 1024


# ---- Messages --------------------------------------------------------------------------------

def entry(address, n):
    """An entry of a recipient list: one in eight with a quoted display name."""
    return '"Person %d" <%s>' % (n, address) if n % 8 == 0 else address


def folded(name, entries, per_line=3):
    """A header naming entries, a few per line, folded as a mail program folds it."""
    lines = [", ".join(entries[i:i + per_line]) for i in range(0, len(entries), per_line)]
    return "%s: %s\r\n" % (name, ",\r\n ".join(lines))


def counted(n):
    return "%d recipient%s" % (n, "" if n == 1 else "s")


def recipients(n):
    return ["p%d@example.net" % i for i in range(n)]


def due_file_text(addresses):
    head = ("From: Bench Sender <%s>\r\n" % SENDER + folded("To", [entry(a, i) for i, a in enumerate(addresses)]) +
            "Subject: One message to %d recipients\r\nMessage-Id: <many.%d@example.org>\r\n"
            "Date: Mon, 1 Jan 2024 09:00:00 +0000\r\n\r\n" % (len(addresses), len(addresses)))
    if len(head) >= MAX_HEADER_BYTES:
        sys.exit("the header of %d recipients takes %d bytes, more than the client reads" % (len(addresses),
                                                                                              len(head)))
    return (head + "The text of a message that goes to many recipients.\r\n" * 20).encode()


def composed_list(addresses):
    return ", ".join(entry(a, i) for i, a in enumerate(addresses))


# ---- Processes -------------------------------------------------------------------------------

def build_commit(commit):
    """Builds commit (Release, without tests) with its own scripts into build-bench-<commit>,
    once: a folder that holds a finished build is used as it is. The source is taken with git
    archive into a temporary folder, which is removed afterwards."""
    folder = os.path.join(benchlib.ROOT, "build-bench-" + commit)
    finished = os.path.join(folder, "built-from")
    if os.path.exists(finished) and os.path.exists(os.path.join(folder, "bin", "tessavar")):
        return folder
    print("Building commit %s into %s (once)" % (commit, folder), flush=True)
    shutil.rmtree(folder, ignore_errors=True)  # a build that did not finish names a source that is gone
    source = tempfile.mkdtemp(prefix="tv-bench-%s-" % commit)
    try:
        archive = subprocess.Popen(["git", "-C", benchlib.ROOT, "archive", "--format=tar", commit],
                                   stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True, timeout=300)
        archive.stdout.close()
        if archive.wait(timeout=60) != 0:
            sys.exit("git archive %s failed" % commit)
        script = ('source "%s/scripts/lib.sh" && ensure_packages "${BUILD_PACKAGES[@]}" && '
                  'configure_and_build "%s" Release -DTESSAVAR_TESTS=OFF >/dev/null' % (source, folder))
        env = dict(os.environ, TESSAVAR_JOBS=os.environ.get("TESSAVAR_JOBS", "3"))
        subprocess.run(["bash", "-c", script], check=True, env=env)
    finally:
        shutil.rmtree(source, ignore_errors=True)
    with open(finished, "w") as f:
        f.write(commit + "\n")
    return folder


# ---- 1. The due message ----------------------------------------------------------------------

class PageAsker:
    """Asks for /index.htm on one kept connection; a connection that fails is made anew."""

    def __init__(self, port):
        self.port = port
        self.conn = None

    def __call__(self):
        try:
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
            self.conn.request("GET", "/index.htm")
            answer = self.conn.getresponse()
            answer.read()
            return answer.status == 200
        except (OSError, http.client.HTTPException):
            self.close()
            return False

    def close(self):
        if self.conn:
            self.conn.close()
        self.conn = None


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(share * len(ordered)) - 1))]


def read_record(path):
    """The messages the sink has recorded whole (complete lines)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    return [json.loads(line) for line in data.split(b"\n")[:-1] if line]


def due_run(build, kind, addresses, stored):
    """Returns the delivery time, the page waits meanwhile and the probe's failures."""
    home = benchlib.Home("tv-recipients-due-")
    record = os.path.join(home.root, "sink.jsonl")
    sink, remote_port = benchlib.start_sink_on_free_port(record)
    program = None
    try:
        start_second = math.ceil(time.time()) + 5
        due = [1, "", "", "", "One message to %d recipients" % len(addresses), "", "", 0, 1, 24, 0, benchlib.NEVER,
               benchlib.NEVER, 1, benchlib.stamp(start_second), 0, "2099-01-01 00:00:00"]
        if kind == "file":
            # The scheduler takes a file's envelope from its headers; the row names the first.
            with open(os.path.join(home.data, "Many.eml"), "wb") as f:
                f.write(due_file_text(addresses))
            due[2], due[6], due[7] = addresses[0], "Many.eml", 1
        else:
            due[1], due[2], due[5] = "Bench Sender <%s>" % SENDER, composed_list(addresses), \
                "The text of a message that goes to many recipients.\n" * 20
        home.fill([benchlib.stored_row(n) for n in range(1, stored + 1)] + [tuple(due)])

        smtp_port, http_port = benchlib.free_port(), benchlib.free_port()
        home.write_preferences(smtp_port=smtp_port, http_port=http_port, remote_port=remote_port)
        program = benchlib.Program(build, home, tick_ms=TICK_MS)
        program.wait_greeting(smtp_port)
        program.wait_listening(http_port)
        asker = PageAsker(http_port)
        probe = benchlib.Probe(asker, 0.002)
        probe.start()
        # The scheduler sends it at its first tick after the start date's second; the probes are
        # counted from the start of that second on.
        due_at = start_second + 1.0
        if time.time() > start_second - 0.5:
            sys.exit("the program took too long to start")
        deadline = due_at + 60 + len(addresses) / 200.0
        delivered_at = benchlib.wait_until(lambda: read_record(record) or program.proc.poll() is not None, deadline)
        if program.proc.poll() is not None:
            sys.exit("the program ended: %s" % program.proc.stderr.read().decode(errors="replace"))
        time.sleep(0.3)
        probe.stop()
        asker.close()
        got = read_record(record)
        if delivered_at is None:
            sys.exit("%s, %d recipients: the message did not arrive in time" % (kind, len(addresses)))
        if len(got) != 1:
            sys.exit("%s, %d recipients: the sink got %d messages" % (kind, len(addresses), len(got)))
        rcpts = got[0]["rcpt_tos"]
        if len(rcpts) != len(addresses) or {r.lower() for r in rcpts} != set(addresses):
            sys.exit("%s: the sink got %d RCPTs (%d distinct) for %d recipients"
                     % (kind, len(rcpts), len({r.lower() for r in rcpts}), len(addresses)))
        waits = probe.waits(start_second, delivered_at)
        # When the longest waits fell, in seconds after the message became due.
        longest = sorted(((w, t) for t, w in probe.samples if t + w >= start_second and t <= delivered_at),
                         reverse=True)[:3]
        when = ", ".join("%.1f ms at %+.2f s" % (w * 1000, t - due_at) for w, t in longest)
        return delivered_at - due_at, waits, probe.failures, when
    finally:
        if program:
            program.stop()
        benchlib.stop_process(sink)
        home.remove()


def envelope_time(build, kind, addresses):
    """The time to prepare the envelope in bench_recipients_envelope: (median ms, fastest ms,
    compose ms, rounds)."""
    folder = tempfile.mkdtemp(prefix="tv-recipients-envelope-")
    try:
        path = os.path.join(folder, "Many.eml" if kind == "file" else "MsgTo.txt")
        with open(path, "wb") as f:
            f.write(due_file_text(addresses) if kind == "file" else composed_list(addresses).encode())
        out = subprocess.run([os.path.join(build, "bin", "bench_recipients_envelope"), kind, path, "20", "3"],
                             capture_output=True, text=True, timeout=900,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if out.returncode != 0:
        sys.exit("bench_recipients_envelope failed: %s %s" % (out.stdout, out.stderr))
    fields = dict(item.split("=") for item in out.stdout.split())
    if int(fields["recipients"]) != len(addresses):
        sys.exit("%s: the envelope holds %s recipients, expected %d" % (kind, fields["recipients"], len(addresses)))
    return float(fields["median_ms"]), float(fields["min_ms"]), float(fields["compose_ms"]), int(fields["rounds"])


def envelope_instructions(build, kind, addresses):
    """The instructions of one round of bench_recipients_envelope, counted by callgrind inside the
    round alone."""
    folder = tempfile.mkdtemp(prefix="tv-recipients-instructions-")
    try:
        path = os.path.join(folder, "Many.eml" if kind == "file" else "MsgTo.txt")
        with open(path, "wb") as f:
            f.write(due_file_text(addresses) if kind == "file" else composed_list(addresses).encode())
        out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + os.path.join(folder, "out"),
                              *["--toggle-collect=" + f for f in
                                ((["EmailMsg::createFromFile(*"] if kind == "file" else
                                  ["OutgoingMessage::compose(*", "EmailMsg::create(*"]))],
                              os.path.join(build, "bin", "bench_recipients_envelope"), kind, path, "1", "1"],
                             capture_output=True, text=True, timeout=900,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    collected = [line for line in out.stderr.splitlines() if "Collected :" in line]
    if out.returncode != 0 or not collected:
        sys.exit("callgrind failed: %s" % out.stderr[-2000:])
    return int(collected[-1].split(":")[-1].strip())


def due_part(build, args, summary):
    sizes = [int(n) for n in args.sizes.split(",") if n]
    kinds = [k for k in args.kinds.split(",") if k]
    print("1. One due message to many recipients (%d stored; tick every %d ms; page probe every 2 ms)"
          % (args.stored, TICK_MS), flush=True)
    for kind in kinds:
        prepared = {}
        counted_instructions = {}
        for n in sizes:
            addresses = recipients(n)
            longest_per_run = []
            for turn in range(args.due_turns):
                delivery, waits, failures, when = due_run(build, kind, addresses, args.stored)
                longest, p99 = max(waits) * 1000, percentile(waits, 0.99) * 1000
                longest_per_run.append(longest)
                print("  %-8s %17s, run %d: page waits max %8.1f ms, p99 %6.1f ms (%d asked, %d failed); delivered "
                      "%6.2f s after it became due; longest waits %s"
                      % (kind, counted(n), turn + 1, longest, p99, len(waits), failures, delivery, when), flush=True)
            median, fastest, compose, rounds = envelope_time(build, kind, addresses)
            prepared[n] = fastest
            counted_instructions[n] = envelope_instructions(build, kind, addresses)
            held = statistics.median(longest_per_run)
            print("  %-8s %17s: longest page wait, median of %d runs %.1f ms (worst %.1f ms); envelope prepared in "
                  "%9.2f ms%s (median of %d; fastest %.2f ms), %d instructions"
                  % (kind, counted(n), len(longest_per_run), held, max(longest_per_run), median,
                     " (composing %.2f ms of it)" % compose if kind == "composed" else "", rounds, fastest,
                     counted_instructions[n]),
                  flush=True)
            summary.append(("event loop held at most %.0f ms, %s, %s (median of %d runs)"
                            % (HOLD_GOAL_MS, kind, counted(n), len(longest_per_run)),
                            "%.1f ms" % held, held <= HOLD_GOAL_MS))
        # Growth is read where the list dominates the time: among lists of 100 recipients or more.
        lists = sorted(n for n in sizes if n >= 100)
        if len(lists) >= 2:
            small, large = lists[-2:]
            linear = large / small
            growth = counted_instructions[large] / counted_instructions[small]
            per = ", ".join("%d: %.0f" % (n, counted_instructions[n] / n) for n in lists)
            print("  %-8s envelope %d / %d recipients: %.2fx the instructions (goal: about %.1fx, met up to %.1fx), "
                  "%.2fx the fastest time; instructions per recipient %s"
                  % (kind, large, small, growth, linear, linear * GROWTH_SLACK, prepared[large] / prepared[small],
                     per), flush=True)
            summary.append(("envelope growth %d / %d at most %.1fx, %s" % (large, small, linear * GROWTH_SLACK, kind),
                            "%.2fx" % growth, growth <= linear * GROWTH_SLACK))


# ---- 2. Intake -------------------------------------------------------------------------------

RCPTS = 1000
NAMES = 10000


def intake_message(case):
    """The text of the message (without the end line) and its RCPT addresses."""
    rcpts = ["r%d@example.org" % i for i in range(RCPTS)]
    names = ["n%d@example.net" % i for i in range(NAMES)]
    if case == "named":
        step = NAMES // RCPTS
        for i, address in enumerate(rcpts):
            names[i * step + step - 1] = address
    text = ("From: Bench Sender <%s>\r\n" % SENDER + folded("To", [entry(a, i) for i, a in enumerate(names)]) +
            "Subject: Intake of %d recipients\r\nMessage-Id: <intake.%s@example.org>\r\n\r\n" % (RCPTS, case) +
            "The text of a message that goes to many recipients.\r\n" * 20)
    return text.encode(), rcpts


class SmtpClient:
    """A mail program on a raw socket: one reply at a time."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.buffer = b""
        self.expect(b"220")

    def reply(self):
        while True:
            end = self.buffer.find(b"\r\n")
            while end >= 0:
                line, self.buffer = self.buffer[:end], self.buffer[end + 2:]
                if len(line) < 4 or line[3:4] != b"-":
                    return line
                end = self.buffer.find(b"\r\n")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("the server closed the connection")
            self.buffer += chunk

    def expect(self, code, command=None):
        if command is not None:
            self.sock.sendall(command + b"\r\n")
        line = self.reply()
        if not line.startswith(code):
            raise OSError("%r answered %r" % (command, line))
        return line

    def send(self, text, rcpts):
        """One transaction; returns the seconds from the end line to the 250."""
        self.expect(b"250", b"HELO bench.example.org")
        self.expect(b"250", b"MAIL FROM:<%s>" % SENDER.encode())
        for address in rcpts:
            self.expect(b"250", b"RCPT TO:<%s>" % address.encode())
        self.expect(b"354", b"DATA")
        self.sock.sendall(text)
        # The server takes the text in meanwhile: what is timed is its answer to the end line.
        time.sleep(0.2)
        start = time.perf_counter()
        self.expect(b"250", b".")
        elapsed = time.perf_counter() - start
        self.expect(b"221", b"QUIT")
        return elapsed

    def close(self):
        self.sock.close()


def intake_send(port, text, rcpts):
    client = SmtpClient(port)
    try:
        return client.send(text, rcpts)
    finally:
        client.close()


def intake_part(build, args, summary):
    old_build = build_commit(OLD_COMMIT)
    cases = [("named", "the header names the %d" % RCPTS), ("none", "the header names none of them")]
    messages = {case: intake_message(case) for case, _ in cases}
    print("2. Intake of one message with %d RCPTs and a To header naming %d addresses (%d bytes), \".\" to 250; "
          "%d turns of %d messages per case and program" % (RCPTS, NAMES, len(messages["none"][0]), args.turns,
                                                          args.messages), flush=True)
    programs = {}
    homes = []
    try:
        for name, folder in (("program", build), (OLD_COMMIT, old_build)):
            home = benchlib.Home("tv-recipients-intake-")
            homes.append(home)
            home.fill([])
            port = benchlib.free_port()
            home.write_preferences(smtp_port=port)
            program = benchlib.Program(folder, home)
            programs[name] = (program, port, home)
            program.wait_greeting(port)
        times = {(name, case): [] for name in programs for case, _ in cases}
        names = list(programs)
        for turn in range(args.turns):
            order = names if turn % 2 == 0 else names[::-1]
            for case, _ in cases:
                for name in order:
                    port = programs[name][1]
                    text, rcpts = messages[case]
                    for _ in range(args.messages):
                        times[(name, case)].append(intake_send(port, text, rcpts))
            print("  turn %d: %s" % (turn + 1, "; ".join(
                "%s %s %.1f ms" % (case, name, statistics.median(times[(name, case)][-args.messages:]) * 1000)
                for case, _ in cases for name in names)), flush=True)
        expected = args.turns * args.messages * len(cases)
        for name, (program, port, home) in programs.items():
            program.stop()
            rows = home.count_messages()
            if rows != expected:
                sys.exit("%s stored %d messages, expected %d" % (name, rows, expected))
        for case, title in cases:
            mine = statistics.median(times[("program", case)]) * 1000
            old = statistics.median(times[(OLD_COMMIT, case)]) * 1000
            ratio = mine / old
            print("  %s: program median %.1f ms (%.1f-%.1f), %s median %.1f ms (%.1f-%.1f); ratio %.2f (goal: at "
                  "most 1.0)" % (title, mine, min(times[("program", case)]) * 1000,
                                 max(times[("program", case)]) * 1000, OLD_COMMIT, old,
                                 min(times[(OLD_COMMIT, case)]) * 1000, max(times[(OLD_COMMIT, case)]) * 1000, ratio),
                  flush=True)
            summary.append(("intake \".\" to 250 at most 1.0x %s, %s" % (OLD_COMMIT, title), "%.2fx" % ratio,
                            ratio <= 1.0))
    finally:
        for program, _, _ in programs.values():
            program.stop()
        for home in homes:
            home.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1,2000,16000,32000")
    parser.add_argument("--kinds", default="file,composed")
    parser.add_argument("--stored", type=int, default=100)
    parser.add_argument("--due-turns", type=int, default=3)
    parser.add_argument("--turns", type=int, default=5)
    parser.add_argument("--messages", type=int, default=3)
    parser.add_argument("--skip-due", action="store_true")
    parser.add_argument("--skip-intake", action="store_true")
    args = parser.parse_args()
    if not set(args.kinds.split(",")) <= {"file", "composed"}:
        sys.exit("--kinds takes file, composed or both")

    build = benchlib.build(extra_packages=("valgrind",))
    summary = []
    if not args.skip_due:
        due_part(build, args, summary)
    if not args.skip_intake:
        intake_part(build, args, summary)
    print("Summary")
    for goal, figure, met in summary:
        print("  %-86s %10s  %s" % (goal, figure, "met" if met else "NOT MET"))


if __name__ == "__main__":
    main()
