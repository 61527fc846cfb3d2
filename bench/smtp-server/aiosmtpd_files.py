#!/usr/bin/python3
"""The reference server of the benchmark: aiosmtpd storing every message to its own file with
fsync before answering 250. Prints READY once it listens; stops when its standard input closes.

Usage: aiosmtpd_files.py PORT FOLDER
"""
import itertools
import os
import sys

from aiosmtpd.controller import Controller


class FileHandler:
    def __init__(self, folder):
        self.folder = folder
        self.counter = itertools.count(1)

    async def handle_DATA(self, server, session, envelope):
        path = os.path.join(self.folder, "msg%d.eml" % next(self.counter))
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            os.write(fd, envelope.original_content)
            os.fsync(fd)
        finally:
            os.close(fd)
        return "250 Message saved"


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    controller = Controller(FileHandler(folder), hostname="127.0.0.1", port=port)
    controller.start()
    print("READY", flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
