#!/usr/bin/python3
"""Hands one message file to an SMTP server with Python's smtplib, as a mail program would.

Usage: smtp_send.py PORT FILE SENDER RECIPIENT [RECIPIENT...]
Each recipient gets a RCPT of its own. Prints the server's reply to the end of the data ("250 ...")
and exits 0 when it was a 2xx reply.
"""
import smtplib
import sys

port, path, sender, recipients = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
with open(path, "rb") as f:
    message = f.read()
with smtplib.SMTP("127.0.0.1", port, timeout=20) as s:
    s.ehlo_or_helo_if_needed()
    s.mail(sender)
    for recipient in recipients:
        code, _ = s.rcpt(recipient)
        if code != 250:
            sys.exit(2)
    code, text = s.data(message)
    print(code, text.decode("utf-8", "replace"))
    sys.exit(0 if 200 <= code < 300 else 1)
