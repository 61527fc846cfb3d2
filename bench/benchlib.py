"""Shared by the benchmarks that drive the running program: the release build, a throwaway home
with the program's preferences and data folder, a message table filled straight into SQLite with
the program's own schema, and the start and stop of bin/tessavar.

Everything listens on 127.0.0.1 and lives in a temporary folder that is removed afterwards.
"""
import os
import plistlib
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"  # Debian's interpreter, which sees python3-aiosmtpd

# The statement that creates table Messages, exactly as the program has it (src/core/Database.cpp).
CREATE_MESSAGES = (
    "create table Messages(RecNum INTEGER PRIMARY KEY, Active Boolean,  MsgFrom VarChar, MsgTo VarChar, MsgBCC "
    "VarChar, MsgSubject VarChar, MsgText VarChar, MsgFile VarChar, MsgType Integer, ScheduleType Integer, "
    "ScheduleInterval Integer, SchedulePercent Integer, ScheduleTimeDate TimeStamp, LastSend TimeStamp, HasStartDate "
    "Boolean, StartDate TimeStamp, HasEndDate Boolean, EndDate TimeStamp )")
NEVER = "1904-01-01 00:00:00"


def build(extra_packages=()):
    """Builds the program (Release, without tests) in build-bench and returns that folder.
    TESSAVAR_BENCH_BUILD_DIR names another build folder to use as it is."""
    given = os.environ.get("TESSAVAR_BENCH_BUILD_DIR")
    if given:
        return given
    folder = os.path.join(ROOT, "build-bench")
    packages = " ".join(["python3-aiosmtpd", "sqlite3"] + list(extra_packages))
    script = ('source "%s/scripts/lib.sh" && ensure_packages "${BUILD_PACKAGES[@]}" %s && '
              'configure_and_build "%s" Release -DTESSAVAR_TESTS=OFF >/dev/null' % (ROOT, packages, folder))
    env = dict(os.environ, TESSAVAR_JOBS=os.environ.get("TESSAVAR_JOBS", "3"))
    subprocess.run(["bash", "-c", script], check=True, env=env)
    return folder


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_message(n, size, sender="bench@example.org", to="sink@example.net"):
    """A mail of exactly size bytes whose every tenth line begins with a full stop, so that
    dot-stuffing is part of the work."""
    head = ("From: Bench <%s>\r\nTo: Sink <%s>\r\nSubject: bench message %d\r\n"
            "Message-Id: <%d.bench@example.org>\r\n\r\n" % (sender, to, n, n)).encode()
    line = b"The quick brown fox jumps over the lazy dog; 0123456789 abcdefghijklmnopq\r\n"
    body = bytearray()
    i = 0
    while len(head) + len(body) < size:
        body += (b"." if i % 10 == 0 else b"") + line
        i += 1
    return head + bytes(body[: size - len(head)])


def stamp(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(seconds))


def stored_row(n):
    """A message stored earlier that the scheduler never sends (inactive), with the kind of texts
    a user's list holds."""
    return (0, "Sender %d <sender%d@example.org>" % (n, n), "Recipient %d <recipient%d@example.org>" % (n, n), "",
            "Stored message number %d with a subject of some length" % n,
            ("Body text of message %d.\n" % n) * 20, "", 0, 1 + n % 5, 24, 0,
            "2024-01-01 09:00:00", NEVER, 0, "2024-01-01 09:00:00", 0, "2030-01-01 09:00:00")


INSERT = ("INSERT INTO Messages (Active, MsgFrom, MsgTo, MsgBCC, MsgSubject, MsgText, MsgFile, MsgType, "
          "ScheduleType, ScheduleInterval, SchedulePercent, ScheduleTimeDate, LastSend, HasStartDate, StartDate, "
          "HasEndDate, EndDate) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")


class Home:
    """A throwaway home: preferences file, data folder, message database."""

    def __init__(self, prefix):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.config = os.path.join(self.root, "config")
        self.data_home = os.path.join(self.root, "data")
        self.data = os.path.join(self.data_home, "Ordevane", "Tessavar")
        os.makedirs(self.config)
        os.makedirs(self.data, mode=0o700)
        self.db_path = os.path.join(self.data, "Tessavar.db")
        self.log_path = os.path.join(self.data, "Tessavar.log")

    def write_preferences(self, smtp_port=0, http_port=0, remote_port=25, do_log=True):
        prefs = {
            "AutoStart": False, "RemoteAddress": "127.0.0.1", "RemotePort": remote_port, "RemoteSSL": False,
            "RemoteType": 0, "RemoteUser": "", "SMTPPort": smtp_port or 2525, "HTTPPort": http_port or 8080,
            "EnableSMTP": bool(smtp_port), "EnableHTTP": bool(http_port), "LastFrom": "", "DoLog": do_log,
            "UseGrowl": False, "SetDate": False, "DebugMode": False,
        }
        with open(os.path.join(self.config, "Tessavar.plist"), "wb") as f:
            plistlib.dump(prefs, f)

    def fill(self, rows):
        """Creates the database with table Messages and inserts rows (tuples of INSERT's columns)."""
        con = sqlite3.connect(self.db_path)
        try:
            con.execute(CREATE_MESSAGES)
            con.executemany(INSERT, rows)
            con.commit()
            con.execute("PRAGMA journal_mode=WAL")
        finally:
            con.close()
        os.chmod(self.db_path, 0o600)

    def count_messages(self):
        """The rows of table Messages (the program must not be writing meanwhile)."""
        con = sqlite3.connect(self.db_path)
        try:
            return con.execute("SELECT count(*) FROM Messages").fetchone()[0]
        finally:
            con.close()

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """bin/tessavar on Qt's offscreen platform in a Home."""

    def __init__(self, build_dir, home, tick_ms=None, environment=None):
        env = dict(os.environ)
        env.update({"HOME": home.root, "XDG_CONFIG_HOME": home.config, "XDG_DATA_HOME": home.data_home,
                    "QT_QPA_PLATFORM": "offscreen", "TZ": os.environ.get("TZ", "UTC")})
        # No secret store here: the program notes that in its log and goes on.
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if tick_ms:
            env["TESSAVAR_TICK_MS"] = str(tick_ms)
        env.update(environment or {})
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([os.path.join(build_dir, "bin", "tessavar")], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.pid = self.proc.pid

    def wait_greeting(self, port, timeout=120):
        """Waits for the local SMTP server's first 220 greeting; returns the seconds from the
        start of the process to it. A connection accepted before the program serves (the system
        queues it) does not count: only the greeting does."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                sys.exit("the program ended: %s" % self.proc.stderr.read().decode(errors="replace"))
            try:
                if greeted(port, timeout):
                    return time.perf_counter() - self.started
            except OSError:
                time.sleep(0.005)
        self.stop()
        sys.exit("the program did not greet on port %d" % port)

    def rss_kb(self):
        return proc_status_kb(self.pid, "VmRSS:")

    def cpu_seconds(self):
        return cpu_seconds(self.pid)

    def wait_listening(self, port, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                sys.exit("the program ended: %s" % self.proc.stderr.read().decode(errors="replace"))
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        self.stop()
        sys.exit("the program did not listen on port %d" % port)

    def peak_rss_kb(self):
        return proc_status_kb(self.pid, "VmHWM:")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def greeted(port, timeout):
    """Connects to an SMTP server on 127.0.0.1 and reads its first line: True for a 220
    greeting. Says QUIT when greeted. Raises OSError when it cannot connect."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        data = b""
        while b"\n" not in data:
            chunk = s.recv(512)
            if not chunk:
                break
            data += chunk
        if data.startswith(b"220"):
            s.sendall(b"QUIT\r\n")
            return True
        return False


def proc_status_kb(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def cpu_seconds(pid):
    """User and system CPU time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def scheduled_row(n, now):
    """A stored message with an active schedule that is not due for hours: every kind of
    schedule, each sent at `now`, so that a tick has every rule to consider."""
    kind = 1 + n % 5
    interval = {1: 24, 2: n % 11, 3: 1 + n % 28, 4: 0, 5: 48}[kind]
    row = list(stored_row(n))
    row[0] = 1  # Active
    row[8] = kind
    row[9] = interval
    row[10] = 10
    row[11] = "2024-01-01 %02d:%02d:00" % (n % 24, n % 60)
    row[12] = stamp(now)
    return tuple(row)


def start_line_server(cmd, timeout=60):
    """Starts a helper that prints READY once it listens."""
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if line.strip() == "READY":
            return proc
    proc.kill()
    raise RuntimeError("did not start: %s" % " ".join(cmd))


def start_sink(port, record):
    """aiosmtpd on 127.0.0.1:port (tests/peers/smtp_sink.py), recording every message it accepts
    as a JSON line in record."""
    proc = subprocess.Popen([PYTHON, os.path.join(ROOT, "tests/peers/smtp_sink.py"), "--port", str(port), "--record",
                             record, "--lifetime", "1800"], stdout=subprocess.PIPE, text=True)
    if not proc.stdout.readline().startswith("READY"):
        proc.kill()
        sys.exit("the sink did not start")
    return proc


def start_sink_on_free_port(record, lifetime=900):
    """The sink of start_sink on a port it picks itself; returns the process and the port."""
    proc = subprocess.Popen([PYTHON, os.path.join(ROOT, "tests/peers/smtp_sink.py"), "--port", "0", "--record", record,
                             "--lifetime", str(lifetime)], stdout=subprocess.PIPE, text=True)
    ready = proc.stdout.readline().split()
    if len(ready) != 2 or ready[0] != "READY":
        proc.kill()
        proc.wait()
        sys.exit("the sink did not start")
    return proc, int(ready[1])


def stop_process(proc, timeout=30):
    """Ends a helper: SIGTERM, and SIGKILL when it has not ended after timeout seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Probe(threading.Thread):
    """Calls ask() again and again, every seconds after the last call ended, until stopping is
    set, and keeps (start, seconds) of every call. A call that returns False or raises OSError
    counts as failed; its wait counts too."""

    def __init__(self, ask, every):
        super().__init__(daemon=True)
        self.ask = ask
        self.every = every
        self.samples = []
        self.failures = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            start = time.time()
            try:
                ok = self.ask()
            except OSError:
                ok = False
            if not ok:
                self.failures += 1
            self.samples.append((start, time.time() - start))
            self.stopping.wait(self.every)

    def stop(self, timeout=130):
        self.stopping.set()
        self.join(timeout=timeout)

    def waits(self, since, until):
        """The waits of the calls that were under way at some moment from since to until."""
        return [w for t, w in self.samples if t + w >= since and t <= until]


def wait_until(done, deadline, step=0.005):
    """Asks done() every step seconds until it holds or the clock (time.time()) reaches deadline;
    returns the time at which it held, or None."""
    while time.time() < deadline:
        if done():
            return time.time()
        time.sleep(step)
    return None
