""""Инструменты → Поиск процессов" opens one tool tab, however often it is chosen. Its port tab
lists the Python HTTP server listening on a loopback port as "python3… (PID n)" with
"LISTENING"; its window tab finds an `xmessage` window titled "hello" by "HELLO" (a window that
does not name its process: the X server names it) and brings it to the front."""

import socket
import sys


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def shown(s, app, name, role=None):
    return [n for n in s.accessible_tree(app)
            if n["name"] == name and n["showing"] and (role is None or n["role"] == role)]


def scenario(s):
    port = free_port()
    server, _ = s._spawn("http", [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1"])
    s.wait_until(lambda: listening(port), f"the HTTP server on port {port}")
    note, _ = s._spawn("xmessage", ["xmessage", "-title", "hello", "hello from the test"])
    # xmessage names no process on its window (no _NET_WM_PID): the finder learns it from the
    # X server itself.
    handle = []
    s.wait_until(lambda: handle.extend(s.xdotool("search", "--name", "^hello$", check=False).split()) or handle,
                 "the xmessage window")

    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.wait_for_home_page(app)
    for _ in range(2):
        s.click_accessible(app, "Инструменты")
        s.click_accessible(app, "Поиск процессов")
        s.wait_for_accessible(app, "Номер локального порта")
    s.wait_until(lambda: len(shown(s, app, "Поиск процессов", role="filler")) == 1,
                 "one tool tab titled Поиск процессов",
                 detail=lambda: repr([n for n in s.accessible_tree(app) if n["name"] == "Поиск процессов"]))

    # The port box has the keyboard.
    s.type_text(window, str(port))
    s.key(window, "Return")
    found = []

    def owner_listed():
        found[:] = [n["name"] for n in s.accessible_tree(app) if f"(PID {server.pid})" in n["name"]]
        return bool(found)
    s.wait_until(owner_listed, f"the server (PID {server.pid}) among the port's owners",
                 detail=lambda: repr([n["name"] for n in s.accessible_tree(app) if n["name"]][-20:]))
    s.check(found[0].startswith("python3"), f"the owner named after its program: {found[0]!r}")
    s.check(f"TCP 127.0.0.1:{port}" in found[0] and found[0].endswith("LISTENING"), f"the row: {found[0]!r}")

    s.click_accessible(app, "По заголовку окна", role="page tab")
    s.click_accessible(app, "PID или часть заголовка окна")
    s.type_text(window, "HELLO")
    s.key(window, "Return")
    entry = f"{note.pid} · hello"
    s.wait_for_accessible(app, entry, role="list item")
    s.click_accessible(app, entry, role="list item")
    s.click_accessible(app, "Вывести окно", role="push button")
    s.wait_for_accessible(app, "Окно выведено на передний план.")
    active = s.xdotool("getactivewindow").strip()
    s.check_equal(active, handle[0], "the active window")
    s.check_quiet(app)
