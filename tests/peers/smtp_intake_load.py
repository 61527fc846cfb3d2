#!/usr/bin/python3
"""Mail programs that keep handing messages to an SMTP server until it stops taking them.

Usage: smtp_intake_load.py PORT CLIENTS LIFETIME_SECONDS
Each of CLIENTS threads sends one message after another with Python's smtplib, on a connection of
its own (a new one when the server ends it), until a connection is refused or the lifetime is
over. Prints "READY 0" once every client has connected, "SAVED <name>" for every reply
"250 Message saved into <name>" to the end of the data, and "DONE" at the end.
"""
import smtplib
import sys
import threading
import time

port, clients, lifetime = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
deadline = time.monotonic() + lifetime
lock = threading.Lock()
connected = threading.Barrier(clients + 1)


def say(line):
    with lock:
        print(line, flush=True)


def client(number):
    first = True
    sent = 0
    while time.monotonic() < deadline:
        try:
            s = smtplib.SMTP("127.0.0.1", port, timeout=30)
        except OSError:
            break  # the server no longer listens
        if first:
            first = False
            try:
                connected.wait()
            except threading.BrokenBarrierError:
                pass
        try:
            s.helo("load%d" % number)
            while time.monotonic() < deadline:
                sent += 1
                if s.mail("client%d@example.org" % number)[0] != 250:
                    break
                if s.rcpt("inbox@example.net")[0] != 250:
                    break
                message = ("From: client%d@example.org\r\nTo: inbox@example.net\r\nSubject: load %d.%d\r\n\r\n"
                           "body %d\r\n" % (number, number, sent, sent)).encode()
                code, text = s.data(message)
                text = text.decode("utf-8", "replace")
                if code == 250 and text.startswith("Message saved into "):
                    say("SAVED " + text[len("Message saved into "):])
                elif code != 250:
                    break
        except (smtplib.SMTPException, OSError):
            pass
        try:
            s.close()
        except OSError:
            pass
    if first:
        connected.abort()


threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
for t in threads:
    t.start()
try:
    connected.wait()
    say("READY 0")
except threading.BrokenBarrierError:
    say("NOT CONNECTED")
for t in threads:
    t.join()
say("DONE")
