#!/usr/bin/python3
"""A stand-in for the desktop's notification service: owns
org.freedesktop.Notifications on the session bus it is started on and
appends one JSON line per Notify call (app name, summary, body, icon) to
RECORD. RECORD.ready appears once the name is owned.

Usage: fake_notifications.py RECORD   (Debian's python3 with python3-dbus)
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.last_id = 0

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.last_id += 1
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"app": str(app_name), "summary": str(summary), "body": str(body),
                                  "icon": str(app_icon)}, ensure_ascii=False) + "\n")
        return self.last_id

    @dbus.service.method(INTERFACE, out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(INTERFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "sarakiyo tests", "1", "1.2")

    @dbus.service.method(INTERFACE, in_signature="u")
    def CloseNotification(self, notification_id):
        pass


def main():
    record = sys.argv[1]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Notifications(bus, record)
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    open(record + ".ready", "w").close()
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    main()
