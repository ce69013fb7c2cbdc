#!/usr/bin/env python3
"""Peer of header_text_bench: Python's email package on the same values.

Reads NUL-separated header values, decodes each with
email.header.decode_header and make_header and turns the text into
Shift_JIS (code page 932). Prints the count and the median seconds per pass.

usage: header_text_peer.py FILE [PASSES]
"""
import sys
import time
from email.header import decode_header, make_header


def main():
    values = [f.decode("latin-1") for f in open(sys.argv[1], "rb").read().split(b"\0")]
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    runs = []
    for _ in range(passes):
        t0 = time.perf_counter()
        for v in values:
            try:
                text = str(make_header(decode_header(v)))
            except Exception:  # unknown charset or damaged word: the value as it came
                text = v
            text.encode("cp932", "replace")
        runs.append(time.perf_counter() - t0)
    runs.sort()
    print("%d %.6f" % (len(values), runs[len(runs) // 2]))


if __name__ == "__main__":
    main()
