"""A Secret Service (org.freedesktop.secrets) on a private bus that takes every call and answers
none, as a keyring daemon that hangs does: each method call it is handed, of any object and any
interface, is kept unanswered. It prints "ready" once it owns its name, then "call MEMBER" for
each call, and ends when its standard input closes.

usage: silent_secret_service.py BUS_ADDRESS"""

import sys

import dbus.lowlevel

import bus_stand_in


def keep_unanswered(connection, message):
    if not isinstance(message, dbus.lowlevel.MethodCallMessage):
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    print("call " + message.get_member(), flush=True)
    return dbus.lowlevel.HANDLER_RESULT_HANDLED


def main():
    bus_stand_in.serve(sys.argv[1], ["org.freedesktop.secrets"],
                       lambda bus: bus.add_message_filter(keep_unanswered))


if __name__ == "__main__":
    main()
