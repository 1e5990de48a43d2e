"""Prints the accessible objects of one process as JSON: [{"role", "name", "depth"}, ...].

Run in its own process for each reading, so that a reading never comes from a cache and a
program that stops answering cannot hang the scenario (the caller bounds the wait). Prints
an empty list when the process has not registered with the accessibility bus yet.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 32
MAX_NODES = 5000


def walk(accessible, depth, out):
    if len(out) >= MAX_NODES or depth > MAX_DEPTH:
        return
    try:
        out.append({"role": accessible.get_role_name(), "name": accessible.get_name() or "", "depth": depth})
        count = accessible.get_child_count()
    except Exception:  # an object that vanished while it was read
        return
    for index in range(count):
        try:
            child = accessible.get_child_at_index(index)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    Atspi.set_timeout(2000, 2000)
    desktop = Atspi.get_desktop(0)
    nodes = []
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            if application is None or application.get_process_id() != pid:
                continue
        except Exception:
            continue
        walk(application, 0, nodes)
    json.dump(nodes, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
