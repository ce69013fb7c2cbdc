#!/usr/bin/python3
"""Holds org.freedesktop.secrets on the session bus and never answers: no
main loop runs, so every call to it waits until the caller gives up.

    silent_secret_service.py
"""
import signal
import dbus

bus = dbus.SessionBus()
if bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    raise SystemExit("silent_secret_service.py: the name is taken")
signal.pause()
