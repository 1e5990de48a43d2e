"""A log tab searches its own file: Ctrl+F, the rare word and Enter open the first hit
selected with 32 hits listed and "Найдено 32 · нажмите «Ещё»"; "Ещё" loads the rest; the
window's previous-match key (Shift+F3) goes from the first hit to the 32nd, and its
next-match key (F3) on into the hits "Ещё" added; "Перейти, %" goes to the line at that
share of the file and "Ко времени" to the first record at a time from the middle. What the
page shows is read from the page text's accessible name ("Текст лога · байты A–B из N"),
the selection from the status line.

e2e-timeout: 240"""

import json
import os
import re

LINE = 64
LINES = 262144
NEEDLE = "NEEDLE_7f3a"


def hit_lines():
    return [i for i in range(LINES) if i % 6000 == 3000]


def write_log(path):
    hits = set(hit_lines())
    rows = []
    for i in range(LINES):
        seconds = i // 4
        level = ("INFO", "WARN", "ERROR", "DEBUG")[i % 4]
        head = (f"2026-12-14 {seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}.000 "
                f"[{level}] item={i:08d}")
        if i in hits:
            head += " " + NEEDLE
        rows.append(head.ljust(LINE - 1, ".") + "\n")
    path.write_bytes("".join(rows).encode("ascii"))


def grouped(value):
    return f"{value:,}".replace(",", ".")


def page_name(start, length):
    return f"Текст лога · байты {grouped(start)}–{grouped(start + 80 * LINE)} из {grouped(length)}"


def scenario(s):
    profile = s.profile / "zeth-demo"
    profile.mkdir(parents=True, exist_ok=True)
    (profile / "settings.json").write_text(json.dumps({"open_large_files_as_log": True}))
    big = s.files / "big.log"
    write_log(big)
    size = LINE * LINES
    hits = hit_lines()
    try:
        app = s.start_app(str(big))
        window = s.wait_for_window("big.log — Velkaris", app)
        s.wait_for_accessible(app, page_name(0, size))

        def shows_hit(n):
            # The page starts with the hit's line, and the match (11 characters) is selected.
            line = hits[n]
            page = page_name(line * LINE, size)
            selected = re.compile(rf"^Строка {re.escape(grouped(line + 1))} · Выделено 11 симв\.")

            def shown():
                names = s.accessible_names(app)
                return page in names and any(selected.match(name) for name in names)

            s.wait_until(shown, f"hit {n + 1} shown and selected on line {line + 1}", 20)

        s.click_accessible(app, page_name(0, size))
        s.key(window, "ctrl+f")
        s.type_text(window, NEEDLE)
        s.key(window, "Return")
        s.wait_for_accessible(app, "Найдено 32 · нажмите «Ещё»")
        shows_hit(0)
        entries = [n for n in s.accessible_names(app, "push button") if re.match(r"^[\d.]+ · ", n)]
        s.check_equal(len(entries), 32, "result entries after the first step")
        s.check(entries[0].startswith(grouped(hits[0] + 1) + " · "), f"the first entry names its line: {entries[0]}")

        # Back from the first hit: the last one loaded, nothing more read.
        s.key(window, "shift+F3")
        shows_hit(31)
        s.click_accessible(app, "Ещё", "push button")
        s.wait_for_accessible(app, f"Найдено {len(hits)}")
        # On from the 32nd into the hits "Ещё" added, and back.
        s.key(window, "F3")
        shows_hit(32)
        s.key(window, "F3")
        shows_hit(33)
        s.key(window, "shift+F3")
        shows_hit(32)

        # 50 % is the line at the middle of the file; 0 its first line.
        s.click_accessible(app, "Позиция в процентах")
        s.key(window, "ctrl+a")
        s.type_text(window, "50")
        s.click_accessible(app, "Перейти, %", "push button")
        s.wait_for_accessible(app, page_name(size // 2, size))

        # "Ко времени" reads the search box: the first record at 09:06:08 is line 131,072.
        s.click_accessible(app, "Текст или регулярное выражение")
        s.key(window, "ctrl+a")
        s.type_text(window, "2026-12-14 09:06:08")
        s.click_accessible(app, "Ко времени", "push button")
        s.wait_for_accessible(app, page_name(131072 * LINE, size))
        s.check_quiet(app)
    finally:
        if big.exists():
            os.remove(big)
