#!/usr/bin/env python3
"""Peer of header_bench: Python's email package on the same header values.

Reads the values that header_bench wrote (subject NUL from NUL, per header),
then for every header decodes the encoded words of the subject and of the
sender with email.header.decode_header, turns the decoded text into
Shift_JIS (code page 932) as ours does, and parses the decoded sender with
email.utils.parseaddr. Prints the seconds of the whole pass and of each step (the pass with the
median total when there are several).

usage: header_peer.py FILE [PASSES]
"""
import sys
import time
from email.header import decode_header
from email.utils import parseaddr


def decoded(value):
    parts = []
    for part, charset in decode_header(value):
        if isinstance(part, bytes):
            parts.append(part.decode(charset or "ascii", "replace"))
        else:
            parts.append(part)
    return "".join(parts)


def main():
    path = sys.argv[1]
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    fields = open(path, "rb").read().split(b"\0")
    subjects = [f.decode("latin-1") for f in fields[0::2]]
    senders = [f.decode("latin-1") for f in fields[1::2]]
    runs = []
    for _ in range(passes):
        t0 = time.perf_counter()
        for v in subjects:
            decoded(v).encode("cp932", "replace")
        t1 = time.perf_counter()
        texts = [decoded(v) for v in senders]
        for t in texts:
            t.encode("cp932", "replace")
        t2 = time.perf_counter()
        for t in texts:
            parseaddr(t)
        t3 = time.perf_counter()
        runs.append((t3 - t0, t1 - t0, t2 - t1, t3 - t2))
    runs.sort()
    print("%d %.6f %.6f %.6f %.6f" % ((len(subjects),) + runs[len(runs) // 2]))


if __name__ == "__main__":
    main()
