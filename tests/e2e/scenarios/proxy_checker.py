""""Инструменты" → "Прокси-чекер…" opens the proxy checker's tab; it checks three loopback
proxies (one that tunnels to the probe, one that refuses the tunnel, one that never answers)
and shows one row for each with its status."""

import json
import socket
import threading


def serve(handler):
    """A loopback server running `handler(connection)` per connection; returns its port."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=handler, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def read_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


def probe(connection):
    with connection:
        if read_head(connection):
            connection.sendall(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")


def pipe(source, target):
    try:
        while True:
            chunk = source.recv(16384)
            if not chunk:
                break
            target.sendall(chunk)
    except OSError:
        pass
    finally:
        for side in (source, target):
            try:
                side.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def tunnelling(connection):
    head = read_head(connection)
    if not head or not head.startswith(b"CONNECT "):
        connection.close()
        return
    host, port = head.split(b" ")[1].rsplit(b":", 1)
    upstream = socket.create_connection((host.decode(), int(port)))
    connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pipe, args=(upstream, connection), daemon=True).start()
    pipe(connection, upstream)


def refusing(connection):
    with connection:
        if read_head(connection):
            connection.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")


def silent(connection):
    held.append(connection)


held = []


def scenario(s):
    probe_port = serve(probe)
    ports = {"working": serve(tunnelling), "refusing": serve(refusing), "silent": serve(silent)}
    profile = s.profile / "zeth-demo"
    profile.mkdir(parents=True, exist_ok=True)
    (profile / "settings.json").write_text(
        json.dumps({"proxy_probe_address": f"http://127.0.0.1:{probe_port}"}))

    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.wait_for_home_page(app)
    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Прокси-чекер…")
    s.wait_for_accessible(app, "Прокси-чекер", role="filler")
    s.wait_for_accessible(app, "Проверка через 127.0.0.1")

    s.click_accessible(app, "Список прокси", role="filler")
    for name in ("working", "refusing", "silent"):
        s.type_text(window, f"127.0.0.1:{ports[name]}")
        s.key(window, "Return")
    s.click_accessible(app, "Тайм-аут, с", role="spin button")
    s.key(window, "ctrl+a")
    s.type_text(window, "1")
    s.click_accessible(app, "Проверить", role="push button")

    expected = {
        "working": f"127.0.0.1:{ports['working']} · Работает · ",
        "refusing": f"127.0.0.1:{ports['refusing']} · Ошибка · — · HTTP · Прокси отклонил туннель",
        "silent": f"127.0.0.1:{ports['silent']} · Тайм-аут · — · HTTP · Время ожидания истекло",
    }
    rows = []

    def all_rows():
        nonlocal rows
        rows = [n for n in s.accessible_names(app, role="list item") if n.startswith("127.0.0.1:")]
        return len(rows) == 3 and all(any(r.startswith(e) for r in rows) for e in expected.values())

    s.wait_until(all_rows, "one row per proxy with its status", detail=lambda: repr(rows))
    working = next(r for r in rows if r.startswith(expected["working"]))
    s.check(working.endswith(" мс · HTTP"), f"the working row shows a delay: {working!r}")
    s.wait_for_accessible(app, "Проверено 3 из 3")
    s.wait_for_accessible(app, "Копировать рабочие", role="push button")
    s.check_quiet(app)
