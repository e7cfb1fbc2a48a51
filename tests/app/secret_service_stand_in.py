"""A stand-in for the session's Secret Service (org.freedesktop.secrets) on a private bus: one
unlocked collection, secrets carried in the "plain" algorithm, items kept in memory. It prints
"ready" once it owns its name and ends when its standard input closes.

usage: secret_service_stand_in.py BUS_ADDRESS"""

import sys

import dbus
import dbus.service

import bus_stand_in

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
SESSION = "org.freedesktop.Secret.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/secrets"
LOGIN = ROOT + "/collection/login"


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class Properties(dbus.service.Object):
    interface = None

    def properties(self):
        return {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == self.interface else {}

    @dbus.service.method(PROPERTIES, in_signature="ssv")
    def Set(self, interface, name, value):
        pass


class Session(dbus.service.Object):
    @dbus.service.method(SESSION)
    def Close(self):
        self.remove_from_connection()


class Item(Properties):
    interface = ITEM

    def __init__(self, bus, path, label, attributes, value):
        super().__init__(bus, path)
        self.path, self.label, self.attributes, self.value = path, label, attributes, value

    def properties(self):
        return {"Label": dbus.String(self.label), "Locked": dbus.Boolean(False),
                "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    def secret(self, session):
        return (dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.value),
                "text/plain")

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        return self.secret(session)


class Collection(Properties):
    """The login collection, also reached as the default alias's path."""
    interface = COLLECTION
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self, bus, service):
        super().__init__(bus, LOGIN)
        self.add_to_connection(bus, ROOT + "/aliases/default")
        self.bus, self.service = bus, service

    def properties(self):
        return {"Items": dbus.Array([i.path for i in self.service.items], signature="o"),
                "Label": dbus.String("Login"), "Locked": dbus.Boolean(False),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        label = str(properties.get(ITEM + ".Label", ""))
        for item in self.service.items:
            if replace and item.attributes == attributes:
                item.value, item.label = bytes(secret[2]), label
                return item.path, "/"
        path = "%s/%d" % (LOGIN, len(self.service.items) + 1)
        self.service.items.append(Item(self.bus, path, label, attributes, bytes(secret[2])))
        return path, "/"

    @dbus.service.method(COLLECTION, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        return dbus.Array(self.service.matching(attributes), signature="o")


class Service(Properties):
    interface = SERVICE

    def __init__(self, bus):
        super().__init__(bus, ROOT)
        self.bus, self.items, self.sessions = bus, [], 0
        self.collection = Collection(bus, self)

    def properties(self):
        return {"Collections": dbus.Array([LOGIN], signature="o")}

    def matching(self, attributes):
        wanted = dict(attributes)
        return [i.path for i in self.items
                if all(i.attributes.get(k) == v for k, v in wanted.items())]

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, argument):
        if algorithm != "plain":
            raise NotSupported("only the plain algorithm")
        self.sessions += 1
        path = "%s/session/%d" % (ROOT, self.sessions)
        Session(self.bus, path)
        return dbus.String("", variant_level=1), path

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        return dbus.Array(self.matching(attributes), signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        return objects, "/"

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        return {i.path: i.secret(session) for i in self.items if i.path in items}

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        return LOGIN, "/"

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return LOGIN if name == "default" else "/"


def main():
    bus_stand_in.serve(sys.argv[1], ["org.freedesktop.secrets"], Service)


if __name__ == "__main__":
    main()
