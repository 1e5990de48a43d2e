"""A stand-in for the desktop's file manager on a scenario's private session bus.

It owns org.freedesktop.FileManager1 and appends one line per ShowItems call to the file
named by its first argument: the call's URIs, separated by tabs. The file is created (empty)
once the name is owned, so a scenario can wait for it before it starts the program."""

import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowFolders">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    log = sys.argv[1]
    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    loop = GLib.MainLoop()

    def method_call(connection, sender, path, interface_name, method, parameters, invocation):
        uris, _ = parameters.unpack()
        if method == "ShowItems":
            with open(log, "a", encoding="utf-8") as out:
                out.write("\t".join(uris) + "\n")
        invocation.return_value(None)

    def bus_acquired(connection, name):
        connection.register_object("/org/freedesktop/FileManager1", interface, method_call, None, None)

    def name_acquired(connection, name):
        open(log, "a", encoding="utf-8").close()

    def name_lost(connection, name):
        print(f"fake file manager: could not own {name}", file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                     bus_acquired, name_acquired, name_lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
