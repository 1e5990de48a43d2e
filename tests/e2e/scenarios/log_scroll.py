"""The wheel scrolls a multi-page log as one text: 200 notches down, then 200 up, cross
block boundaries without the text jumping. After every notch the first visible line is read
from the page text's accessible name ("Первая видимая строка: …"): inside a block it moves
by at most the wheel's lines (a partial line at the block's end may leave it where it was),
and a notch that loads the next block ("Текст лога · байты A–B из N" changes) moves it by
exactly one line. A click at the bottom of the minimap then shows the file's last page.
e2e-timeout: 900"""

import os
import re

LINE = 64
LINES = 65536
WHEEL_LINES = 3

TOP = re.compile(r"^Первая видимая строка: (\d{8}) ")
PAGE = re.compile(r"^Текст лога · байты ([\d.]+)–([\d.]+) из ([\d.]+)$")


def write_log(path):
    levels = ("INFO", "WARN", "ERROR", "DEBUG", "TRACE", "plain")
    with open(path, "wb") as f:
        for i in range(1, LINES + 1):
            level = levels[i % len(levels)]
            f.write((f"{i:08d} 2026-12-14 10:{(i // 60) % 60:02d}:{i % 60:02d} [{level}] item".ljust(LINE - 1, ".")
                     + "\n").encode("ascii"))


def number(text):
    return int(text.replace(".", ""))


def scenario(s):
    big = s.files / "big.log"
    write_log(big)
    size = LINE * LINES
    try:
        app = s.start_app(str(big))
        window = s.wait_for_window("big.log — Velkaris", app)
        s.wait_for_accessible(app, "Строк на странице · 80")

        # The two names are read straight from their objects after each notch: a walk of the
        # whole tree per notch would cost more than the scrolling itself.
        def find_objects():
            reader = s._reader()
            while reader.context.iteration(False):
                pass
            found = {}
            pending = []
            for index in range(reader.desktop.get_child_count()):
                application = reader.desktop.get_child_at_index(index)
                if application is not None and application.get_process_id() == app.pid:
                    pending.append(application)
            while pending and len(found) < 2:
                node = pending.pop(0)
                try:
                    name = node.get_name() or ""
                    if TOP.match(name):
                        found["top"] = node
                    elif PAGE.match(name):
                        found["page"] = node
                    pending.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
                except Exception:  # an object that vanished while it was read
                    continue
            return found if len(found) == 2 else None

        objects = s.wait_until(find_objects, "the page text's accessible objects")

        def state():
            top_name = objects["top"].get_name() or ""
            page_name = objects["page"].get_name() or ""
            m = TOP.match(top_name)
            top = int(m.group(1)) if m else None
            m = PAGE.match(page_name)
            page = (number(m.group(1)), number(m.group(2)), number(m.group(3))) if m else None
            return top, page

        top, page = s.wait_until(lambda: (lambda t: t if t[0] and t[1] else None)(state()), "the first visible line")
        s.check_equal(top, 1, "the first line shown")

        # The pointer rests over the page text; xdotool's buttons 4 and 5 are one notch up and down.
        x, y, w, h = s.accessible_extents(app, objects["page"].get_name())
        s.activate(window)
        s.xdotool("mousemove", str(x + w // 2), str(y + h // 2))

        def step(button, old):
            s.xdotool("click", button)
            try:
                # A notch that moves less than a line (the last partial line of a block) changes
                # nothing readable; anything else shows within the wait.
                return s.wait_until(lambda: (lambda t: t if t != old and t[0] else None)(state()),
                                    "the notch to show", timeout=1.5)
            except Exception:
                return state()

        for button, direction in (("5", 1), ("4", -1)):
            loads = 0
            for i in range(200):
                new_top, new_page = step(button, (top, page))
                moved = (new_top - top) * direction
                where = f"notch {i + 1} {'down' if direction > 0 else 'up'}: line {top} → {new_top}, page {page} → {new_page}"
                if new_page != page:
                    loads += 1
                    s.check(moved == 1, f"a block boundary moves the text by exactly one line ({where})")
                else:
                    s.check(0 <= moved <= WHEEL_LINES, f"a notch moves the text by at most one wheel step ({where})")
                    s.check(moved > 0 or new_top in (1, top), f"the text moved the right way ({where})")
                top, page = new_top, new_page
            s.check(loads >= 3, f"{loads} block boundaries crossed {'down' if direction > 0 else 'up'}")

        # The minimap's bottom edge: the last page of the file.
        mx, my, mw, mh = s.accessible_extents(app, "Миникарта лога")
        s.xdotool("mousemove", str(mx + mw // 2), str(my + mh - 1), "click", "1")

        def at_end():
            _, shown = state()
            return shown if shown and shown[1] == size and shown[2] == size else None

        s.wait_until(at_end, "the last page after a click at the bottom of the minimap")
        s.check_quiet(app)
    finally:
        if big.exists():
            os.remove(big)
