#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) on loopback that records every message it accepts.

Each accepted message is appended to the record file as one JSON line:
  {"peer": [host, port], "mail_from": ..., "rcpt_tos": [...], "data_b64": ...,
   "auth": {"mechanism": ..., "login": ..., "password": ...} or null}
Recipients whose address starts with "refuse" get 550, "full" 452 (mailbox full), "grey" 451
(greylisted); a sender starting with "refuse" gets 553. With --max-rcpts N, a transaction takes N
recipients and answers 452 (too many recipients) to the rest. With --later-mail-delay S, every MAIL
of a connection after its first is answered S seconds late; with --later-data-delay S, every message
of a connection after its first is recorded at once and answered S seconds late.
Prints "READY <port>" once it listens (--port 0 lets the system pick the port). Stops on SIGTERM or after --lifetime seconds.
"""
import argparse
import asyncio
import base64
import json
import signal
import ssl
import warnings
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, path, quiet, max_rcpts=0, later_mail_delay=0, later_data_delay=0):
        self.path = path
        self.quiet = quiet
        self.max_rcpts = max_rcpts
        self.later_mail_delay = later_mail_delay
        self.later_data_delay = later_data_delay

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        mails = getattr(session, "mails", 0)
        session.mails = mails + 1
        if mails and self.later_mail_delay:
            await asyncio.sleep(self.later_mail_delay)
        if address.startswith("refuse"):
            return "553 5.1.8 <%s>: Sender address rejected" % address
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        if address.startswith("full"):
            return "452 4.2.2 <%s>: Mailbox full" % address
        if address.startswith("grey"):
            return "451 4.7.1 <%s>: Greylisted, try again later" % address
        if self.max_rcpts and len(envelope.rcpt_tos) >= self.max_rcpts:
            return "452 4.5.3 Too many recipients"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        auth = getattr(session, "recorded_auth", None)
        if self.path:
            record = {
                "peer": list(session.peer[:2]),
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "data_b64": base64.b64encode(envelope.original_content or b"").decode(),
                "auth": auth,
            }
            with open(self.path, "a") as f:
                f.write(json.dumps(record) + "\n")
        texts = getattr(session, "texts", 0)
        session.texts = texts + 1
        if texts and self.later_data_delay:
            await asyncio.sleep(self.later_data_delay)
        return "250 Message accepted for delivery"


def make_authenticator(user, password):
    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "replace")
        pw = auth_data.password.decode("utf-8", "replace")
        ok = login == user and pw == password
        session.recorded_auth = {"mechanism": mechanism, "login": login, "password": pw, "success": ok}
        # handled=False: aiosmtpd answers a refusal with 535 itself.
        return AuthResult(success=ok, handled=False)

    return authenticator


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--record", default="")
    ap.add_argument("--auth", default="", help="user:password; enables AUTH PLAIN and LOGIN")
    ap.add_argument("--no-plain", action="store_true", help="offer AUTH LOGIN only")
    ap.add_argument("--cert", default="")
    ap.add_argument("--key", default="")
    ap.add_argument("--tls-max", choices=["1.0", "1.1"], default="",
                    help="offer only TLS 1.0 up to this version (what an outdated server speaks)")
    ap.add_argument("--hostname", default="sink.test", help="the name in the greeting and the EHLO reply")
    ap.add_argument("--max-rcpts", type=int, default=0, help="recipients per transaction (0: no limit)")
    ap.add_argument("--later-mail-delay", type=float, default=0,
                    help="seconds before the answer to each MAIL of a connection but its first")
    ap.add_argument("--later-data-delay", type=float, default=0,
                    help="seconds before the answer to each message text of a connection but its first")
    ap.add_argument("--lifetime", type=float, default=300)
    args = ap.parse_args()

    kwargs = {"hostname": args.hostname, "data_size_limit": 64 * 1024 * 1024}
    if args.auth:
        user, _, password = args.auth.partition(":")
        kwargs["authenticator"] = make_authenticator(user, password)
        kwargs["auth_require_tls"] = False
        if args.no_plain:
            kwargs["auth_exclude_mechanism"] = ["PLAIN"]
    ctx = None
    if args.cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
        if args.tls_max:
            # OpenSSL's default security level refuses these versions; an old server offers them.
            ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                ctx.minimum_version = ssl.TLSVersion.TLSv1
                ctx.maximum_version = {"1.0": ssl.TLSVersion.TLSv1, "1.1": ssl.TLSVersion.TLSv1_1}[args.tls_max]

    handler = Recorder(args.record, quiet=True, max_rcpts=args.max_rcpts, later_mail_delay=args.later_mail_delay,
                       later_data_delay=args.later_data_delay)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(handler, **kwargs), host="127.0.0.1", port=args.port, ssl=ctx))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.call_later(args.lifetime, loop.stop)
    print(f"READY {server.sockets[0].getsockname()[1]}", flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
