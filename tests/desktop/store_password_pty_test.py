#!/usr/bin/env python3
"""--store-password on a real terminal (a pty): the echo stays off while it
waits for the password, also after a stop (SIGTSTP) and a continue, is on
while it is stopped, and is on again however the program ends.

    store_password_pty_test.py PROGRAM
"""
import errno
import fcntl
import os
import select
import signal
import sys
import termios
import time

PROGRAM = sys.argv[1]
SECRET = b"hunter2-pty-secret"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def start():
    master, slave = os.openpty()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        env = dict(os.environ, LC_ALL="C", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        os.execve(PROGRAM, [PROGRAM, "--store-password", "127.0.0.1", "pty-user"], env)
    return pid, master, slave


def read_until(master, marker, seen, limit=10.0):
    """Reads the terminal's output into seen until marker shows."""
    end = time.monotonic() + limit
    while marker not in seen[0] and time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                seen[0] += os.read(master, 4096)
            except OSError as e:
                if e.errno == errno.EIO:  # the program has gone
                    break
                raise
    return marker in seen[0]


def wait_for(condition, limit=5.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def stop_and_continue(pid, slave, when):
    os.kill(pid, signal.SIGTSTP)
    stopped = []

    def has_stopped():
        done, status = os.waitpid(pid, os.WNOHANG | os.WUNTRACED)
        if done and os.WIFSTOPPED(status):
            stopped.append(status)
        return bool(stopped)

    check(wait_for(has_stopped), when + ": stopped by SIGTSTP")
    check(echo_on(slave), when + ": echo on while stopped")
    os.kill(pid, signal.SIGCONT)
    check(wait_for(lambda: not echo_on(slave)), when + ": echo off again after SIGCONT")


def finish(pid, master, slave, seen):
    # The slave stays open here (to read its settings after the end), so the
    # end of output is the program's exit, not EIO.
    end = time.monotonic() + 20.0
    status = None
    while status is None and time.monotonic() < end:
        read_until(master, b"\0never", seen, limit=0.1)
        done, status = os.waitpid(pid, os.WNOHANG)
        status = status if done else None
    if status is None:
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
    read_until(master, b"\0never", seen, limit=0.1)
    on = echo_on(slave)
    os.close(master)
    os.close(slave)
    return status, on


# The user's way: stopped at each prompt, then the password typed twice.
pid, master, slave = start()
seen = [b""]
check(read_until(master, b"Password for", seen), "first prompt shown")
check(wait_for(lambda: not echo_on(slave)), "echo off at the first prompt")
stop_and_continue(pid, slave, "first prompt")
os.write(master, SECRET + b"\n")
check(read_until(master, b"Again: ", seen), "second prompt shown")
check(not echo_on(slave), "echo off at the second prompt")
stop_and_continue(pid, slave, "second prompt")
os.write(master, SECRET + b"\n")
status, on = finish(pid, master, slave, seen)
check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1, "ends with 1 (no keyring on this bus)")
check(b"no keyring" in seen[0], "says there is no keyring: %r" % seen[0])
check(on, "echo on after a normal end")
check(SECRET not in seen[0], "the password never shows: %r" % seen[0])

# Ended by a signal while waiting, after a stop and continue: echo on again.
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    pid, master, slave = start()
    seen = [b""]
    check(read_until(master, b"Password for", seen), "prompt shown")
    check(wait_for(lambda: not echo_on(slave)), "echo off before %s" % sig.name)
    stop_and_continue(pid, slave, sig.name)
    os.write(master, SECRET[:5])  # half typed
    time.sleep(0.1)
    os.kill(pid, sig)
    status, on = finish(pid, master, slave, seen)
    check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == sig, "killed by %s" % sig.name)
    check(on, "echo on after %s" % sig.name)
    check(SECRET[:5] not in seen[0], "the half password never shows (%s)" % sig.name)

# An error end: the two passwords differ.
pid, master, slave = start()
seen = [b""]
read_until(master, b"Password for", seen)
os.write(master, b"one\n")
read_until(master, b"Again: ", seen)
os.write(master, b"two\n")
status, on = finish(pid, master, slave, seen)
check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1, "differing passwords end with 1")
check(b"differ" in seen[0], "says they differ")
check(on, "echo on after the error end")

print("store_password_pty: %d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
