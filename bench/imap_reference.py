#!/usr/bin/env python3
"""Minimal reference IMAP client for the IMAP sweep benchmark (standard library only).

Does what one IMAP sweep does on the wire: log in, select INBOX, fetch every
header with BODY.PEEK[HEADER] (one UID FETCH 1:*, as a plain imaplib client
would), UID MOVE the messages whose header holds the marker to the Trash in
one command, log out. Prints the seconds from connect to the end of LOGOUT and
the number of messages moved.

usage: imap_reference.py HOST PORT USER PASS MARKER [TRASH]
"""
import imaplib
import re
import sys
import time

UID = re.compile(rb"\bUID (\d+)")


def main():
    host, port, user, password, marker = sys.argv[1:6]
    trash = sys.argv[6] if len(sys.argv) > 6 else "Trash"
    marker = marker.encode("ascii")
    start = time.perf_counter()
    box = imaplib.IMAP4(host, int(port))
    box.login(user, password)
    box.select("INBOX")
    typ, data = box.uid("FETCH", "1:*", "(UID BODY.PEEK[HEADER])")
    if typ != "OK":
        sys.exit("fetch: " + typ)
    chosen = []
    for item in data:
        # (b'n (UID u BODY[HEADER] {size}', header) for each message, b')' between them.
        if not isinstance(item, tuple):
            continue
        uid = UID.search(item[0])
        if uid and marker in item[1]:
            chosen.append(uid.group(1).decode("ascii"))
    if chosen:
        typ, _ = box.uid("MOVE", ",".join(chosen), trash)
        if typ != "OK":
            sys.exit("move: " + typ)
    box.logout()
    elapsed = time.perf_counter() - start
    print(f"{elapsed:.6f} {len(chosen)}")


if __name__ == "__main__":
    main()
