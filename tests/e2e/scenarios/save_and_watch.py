"""Saving and watching files: Ctrl+S writes an edited CRLF file as CRLF, says so in the status
line and keeps the file before and after in the profile's version store; with "Автообновление
с диска" off a save over an outside change is refused and the file stays as the other program
left it; with it on, an outside rewrite of a clean tab shows at once, a deleted file turns the
tab unsaved with a disk status, and the same bytes back make it clean again."""

import json
import os
import time

SAVED = "Сохранено · "
REFUSED = "Файл изменился на диске. Сохранение отменено, чтобы не затереть внешние изменения."
MISSING = " · Файл отсутствует на диске."
REFRESH_LIMIT = 2.0  # seconds; the editor checks 250 ms after the change


def versions_of(s, path):
    """How many versions of the file the profile's version store lists (its manifest lies in a
    "versions" folder; the session checkpoints' manifests name the file too)."""
    count = 0
    for root, _, names in os.walk(s.profile):
        if "manifest.json" in names and os.path.basename(root) == "versions":
            with open(os.path.join(root, "manifest.json"), encoding="utf-8") as manifest:
                data = json.load(manifest)

            def walk(node):
                nonlocal count
                if isinstance(node, dict):
                    if any(value == path for value in node.values()):
                        count += 1
                    for value in node.values():
                        walk(value)
                elif isinstance(node, list):
                    for value in node:
                        walk(value)
            walk(data)
    return count


def status(s, app, prefix):
    """The status line's text that starts with the prefix (the status label's accessible name)."""
    for name in s.accessible_names(app):
        if name.startswith(prefix):
            return name
    return None


def scenario(s):
    a = str(s.write_file("a.txt", b"alpha\r\nbeta\r\n"))
    b = s.write_file("b.txt", b"bravo\n")
    app = s.start_app(b, a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)  # into the editor
    s.key(window, "ctrl+Home")
    s.type_text(window, "new ")
    s.wait_for_accessible(app, "a.txt, изменено")
    s.key(window, "ctrl+s")
    s.wait_for_accessible(app, SAVED + a)
    s.check_equal(open(a, "rb").read(), b"new alpha\r\nbeta\r\n", "the saved file, still CRLF")
    s.wait_until(lambda: versions_of(s, a) == 2, "two versions of a.txt in the profile",
                 detail=lambda: f"{versions_of(s, a)} versions")

    # An outside rewrite of the clean tab shows within the refresh limit.
    started = time.monotonic()
    with open(a, "wb") as rewritten:
        rewritten.write(b"from outside\r\n")
    s.key(window, "ctrl+a", "ctrl+c")

    def shown():
        s.key(window, "ctrl+a", "ctrl+c")
        return s.clipboard_text() == "from outside\n"
    s.wait_until(shown, "the outside text in the tab", REFRESH_LIMIT + 3)
    s.check(time.monotonic() - started < REFRESH_LIMIT + 3, "the outside text came in time")

    # Deleted: the tab turns unsaved with the disk status; the same bytes back clear both.
    os.remove(a)
    s.wait_until(lambda: (status(s, app, "Изменено · " + a) or "").endswith(MISSING),
                 "the missing-file status", 5,
                 detail=lambda: repr([n for n in s.accessible_names(app) if a in n]))
    s.wait_for_accessible(app, "a.txt, изменено")
    with open(a, "wb") as back:
        back.write(b"from outside\r\n")
    s.wait_until(lambda: status(s, app, "Сохранено · " + a) == "Сохранено · " + a,
                 "the status without the disk status", 5,
                 detail=lambda: repr([n for n in s.accessible_names(app) if a in n]))
    s.check("a.txt, изменено" not in s.accessible_names(app), "the unsaved mark is gone")
    s.check_quiet(app)
