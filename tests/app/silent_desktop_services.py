"""The desktop's services on a private bus that take every call and answer none: the notification
service (org.freedesktop.Notifications), which prints "notify TITLE" for each notification it is
handed, and the file manager (org.freedesktop.FileManager1), which prints "show URI" for each
item it is asked to show. It prints "ready" once it owns both names and ends when its standard
input closes.

usage: silent_desktop_services.py BUS_ADDRESS"""

import sys

import dbus
import dbus.service

import bus_stand_in

NOTIFICATIONS = "org.freedesktop.Notifications"
FILE_MANAGER = "org.freedesktop.FileManager1"


# Neither callback of a call is ever called: the caller waits for an answer that never comes.
class SilentNotifications(dbus.service.Object):
    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, error):
        print("notify " + summary, flush=True)


class SilentFileManager(dbus.service.Object):
    @dbus.service.method(FILE_MANAGER, in_signature="ass", out_signature="",
                         async_callbacks=("reply", "error"))
    def ShowItems(self, uris, startup_id, reply, error):
        for uri in uris:
            print("show " + uri, flush=True)

    @dbus.service.method(FILE_MANAGER, in_signature="ass", out_signature="",
                         async_callbacks=("reply", "error"))
    def ShowFolders(self, uris, startup_id, reply, error):
        for uri in uris:
            print("show " + uri, flush=True)


def main():
    bus_stand_in.serve(sys.argv[1], [NOTIFICATIONS, FILE_MANAGER], lambda bus: [
        SilentNotifications(bus, "/org/freedesktop/Notifications"),
        SilentFileManager(bus, "/org/freedesktop/FileManager1")])


if __name__ == "__main__":
    main()
