#!/usr/bin/python3
"""Owns org.freedesktop.secrets on the session bus and never answers a call,
as a keyring waiting on a prompt nobody answers looks to its callers.

Writes "ready" to standard output once the name is owned, and the member of
every call it holds back, one a line, to the file named by its argument.
"""
import sys

from gi.repository import Gio, GLib

calls_path = sys.argv[1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def hold_back(connection, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        with open(calls_path, "a") as calls:
            calls.write(message.get_member() + "\n")
        return None
    return message


def owned(connection, name):
    print("ready", flush=True)


bus.add_filter(hold_back)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets",
                               Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.MainLoop().run()
