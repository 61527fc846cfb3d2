#!/usr/bin/python3
"""The reference server of the benchmark: aiosmtpd storing every message to its own file with
fsync before answering 250. Prints READY once it listens; stops when its standard input closes.

With --threads, the file is written and flushed in a pool of threads (asyncio's default
executor), so that the event loop serves other connections while one message is flushed and
flushes of several connections overlap, as a server that flushes a batch at a time does.

Usage: aiosmtpd_files.py [--threads] PORT FOLDER
"""
import asyncio
import itertools
import os
import sys

from aiosmtpd.controller import Controller


def store(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        os.write(fd, data)
        os.fsync(fd)
    finally:
        os.close(fd)


class FileHandler:
    def __init__(self, folder, threads):
        self.folder = folder
        self.threads = threads
        self.counter = itertools.count(1)

    async def handle_DATA(self, server, session, envelope):
        path = os.path.join(self.folder, "msg%d.eml" % next(self.counter))
        if self.threads:
            await asyncio.get_running_loop().run_in_executor(None, store, path, envelope.original_content)
        else:
            store(path, envelope.original_content)
        return "250 Message saved"


def main():
    args = sys.argv[1:]
    threads = "--threads" in args
    args = [a for a in args if a != "--threads"]
    port, folder = int(args[0]), args[1]
    os.makedirs(folder, exist_ok=True)
    controller = Controller(FileHandler(folder, threads), hostname="127.0.0.1", port=port)
    controller.start()
    print("READY", flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
