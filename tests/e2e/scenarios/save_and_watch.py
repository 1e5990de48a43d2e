"""Saving and watching files: Ctrl+S writes an edited CRLF file as CRLF, says so in the status
line and keeps the file before and after in the profile's version store; with "Автообновление
с диска" on, an outside rewrite of a clean tab shows in it, a deleted file turns the tab
unsaved with a disk status, and the same bytes back make it clean again; with it off (the
tab's menu), a save over an outside change is refused and the file stays as the other program
left it."""

import json
import os

SAVED = "Сохранено · "
REFUSED = "Файл изменился на диске. Сохранение отменено, чтобы не затереть внешние изменения."
MISSING = " · Файл отсутствует на диске."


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

    # An outside rewrite of the clean tab shows in it.
    with open(a, "wb") as rewritten:
        rewritten.write(b"from outside\r\n")

    def shown():
        s.key(window, "ctrl+a", "ctrl+c")
        return s.clipboard_text() == "from outside\n"
    s.wait_until(shown, "the outside text in the tab", detail=lambda: repr(s.clipboard_text()))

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

    # "Автообновление с диска" off in the tab's menu: the colour, close, batch-close and pin
    # entries, then the tab's own commands, of which it is the sixth shown. The menu closes
    # as the entry's command runs.
    x, y, w, h = s.accessible_extents(app, "a.txt")
    s.xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "3")
    s.wait_for_menus(app, 1)
    s.key(window, *["Down"] * 10, "Return")
    s.wait_for_menus(app, 0)
    # Another program changes the file; the tab, unwatched, keeps its text, an edit makes it
    # unsaved, and Ctrl+S refuses to write over the other program's bytes.
    with open(a, "wb") as rewritten:
        rewritten.write(b"second outside\r\n")
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+End")
    s.type_text(window, "mine")
    s.wait_for_accessible(app, "a.txt, изменено")
    s.key(window, "ctrl+s")
    s.wait_until(lambda: status(s, app, REFUSED) is not None, "the refused save in the status line",
                 detail=lambda: repr([n for n in s.accessible_names(app) if "Файл" in n or a in n]))
    s.check_equal(open(a, "rb").read(), b"second outside\r\n", "the file after the refused save")
    s.check("a.txt, изменено" in s.accessible_names(app), "the tab keeps its unsaved text")
    s.key(window, "ctrl+a", "ctrl+c")
    s.wait_until(lambda: s.clipboard_text() == "from outside\nmine", "the tab's own text after the refusal",
                 detail=lambda: repr(s.clipboard_text()))
    s.check_quiet(app)
