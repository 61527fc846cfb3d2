#!/usr/bin/python3
"""Several mail programs at once, each in the middle of one large message: every connection sends
MAIL, RCPT, DATA and then SIZE bytes of mail data, and stays in the data phase. Once all of it has
been sent, prints per connection "WIRE <n> <octets of mail data sent>" and "STORED <n> <octets>
<SHA-256 of the text as it must be stored>", then "READY"; then waits for a line on standard input, ends every message, and prints
each connection's answer to its end of data as "ANSWER <n> <reply line>".

Usage: smtp_bulk_data.py PORT CONNECTIONS SIZE
Every socket has a 120-second timeout; the program stops by itself when its input closes.
"""
import hashlib
import socket
import sys
import threading

port, connections, size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])

# A line that begins with a full stop travels with a second one in front of it (dot-stuffing).
LINES = [b"The quick brown fox jumps over the lazy dog 0123456789 " * 8 + b"\r\n", b"..starts with a dot\r\n",
         b"..\r\n", b"plain\r\n"]


def read_line(sock):
    data = b""
    while not data.endswith(b"\r\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    return data


def expect(sock, code):
    line = read_line(sock)
    if not line.startswith(code):
        raise SystemExit("unexpected reply: %r" % line)


def open_message(n, sockets, digests, errors):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=120)
        expect(s, b"220")
        s.sendall(b"HELO bulk.local\r\nMAIL FROM:<bulk%d@example.org>\r\nRCPT TO:<sink@example.net>\r\nDATA\r\n" % n)
        for code in (b"250", b"250", b"250", b"354"):
            expect(s, code)
        stored, stored_size = hashlib.sha256(), 0
        last = b"Subject: bulk %d\r\n\r\n" % n  # stored as it is, once the next line has come
        block, sent, i = bytearray(last), len(last), 0
        while sent < size:
            stored.update(last)
            stored_size += len(last)
            line = LINES[i % len(LINES)]
            i += 1
            block += line
            sent += len(line)
            last = line[1:] if line.startswith(b".") else line
            if len(block) >= 256 * 1024:
                s.sendall(block)
                block = bytearray()
        s.sendall(bytes(block))
        # The last line's CR LF belongs to the end marker.
        stored.update(last[:-2])
        stored_size += len(last) - 2
        digests[n] = (sent, stored_size, stored.hexdigest())
        sockets[n] = s
    except Exception as e:  # noqa: BLE001 - reported to the test
        errors.append("connection %d: %s" % (n, e))


def main():
    sockets, digests, errors = [None] * connections, [None] * connections, []
    threads = [threading.Thread(target=open_message, args=(n, sockets, digests, errors)) for n in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        print("\n".join(errors), file=sys.stderr, flush=True)
        sys.exit(1)
    for n in range(connections):
        print("WIRE %d %d" % (n, digests[n][0]))
        print("STORED %d %d %s" % (n, digests[n][1], digests[n][2]))
    print("READY", flush=True)
    if not sys.stdin.readline():
        return
    for s in sockets:
        s.sendall(b".\r\n")
    for n, s in enumerate(sockets):
        print("ANSWER %d %s" % (n, read_line(s).decode("latin-1").rstrip()), flush=True)
        s.close()


if __name__ == "__main__":
    main()
