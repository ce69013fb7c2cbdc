#!/usr/bin/env python3
"""Minimal reference POP3 client for the sweep benchmark.

Does what one sweep does on the wire, in the same order: log in (USER, PASS),
STAT, TOP n 0 for every message up to 9999 with a 1 ms pause after each, DELE
for the messages whose header holds the marker, QUIT (its reply read when DELE went out,
as the sweep reads it to know the deletions happened). Prints the seconds from
connect to the end of QUIT and the number of DELE commands sent.

usage: pop3_reference.py HOST PORT USER PASS MARKER
"""
import poplib
import sys
import time


def main():
    host, port, user, password, marker = sys.argv[1:6]
    marker = marker.encode("ascii")
    start = time.perf_counter()
    box = poplib.POP3(host, int(port))
    box.user(user)
    box.pass_(password)
    count, _size = box.stat()
    chosen = []
    for n in range(1, min(count, 9999) + 1):
        _resp, lines, _octets = box.top(n, 0)
        if any(marker in line for line in lines):
            chosen.append(n)
        time.sleep(0.001)
    for n in chosen:
        box.dele(n)
    # As the sweep: QUIT's reply is waited for only where DELE went out.
    if chosen:
        box.quit()
    else:
        box.sock.sendall(b"QUIT\r\n")
        box.close()
    elapsed = time.perf_counter() - start
    print(f"{elapsed:.6f} {len(chosen)}")


if __name__ == "__main__":
    main()
