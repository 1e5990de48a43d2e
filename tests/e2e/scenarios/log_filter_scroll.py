"""The level-filtered text of a log tab scrolls on past its page: with only Error and Fatal
shown, turning the wheel down over the filtered text reads on into the matches after the
first 100 (its accessible name, "Строки лога с выбранными уровнями · N строк · строки A–B",
then ends past the 100th match and starts after the first), and turning it back up returns
to the first match of the file, without "Дальше" or "Назад"."""

import re

LINE = 64
LINES = 7000
LEVELS = ("INFO", "WARN", "ERROR", "DEBUG", "TRACE", "plain", "FATAL")
RESULTS = "Строки лога с выбранными уровнями"


def write_log(path):
    with open(path, "wb") as f:
        for i in range(1, LINES + 1):
            level = LEVELS[i % len(LEVELS)]
            f.write((f"2026-12-14 10:{(i // 60) % 60:02d}:{i % 60:02d} [{level}] item={i:08d}".ljust(LINE - 1, ".")
                     + "\n").encode("ascii"))


def grouped(value):
    return f"{value:,}".replace(",", ".")


def scenario(s):
    path = s.files / "mixed.log"
    write_log(path)
    matches = [i for i in range(1, LINES + 1) if LEVELS[i % len(LEVELS)] in ("ERROR", "FATAL")]
    app = s.start_app(str(path))
    window = s.wait_for_window("mixed.log — Velkaris", app)
    s.wait_for_accessible(app, "Строк на странице · 80")
    s.click_accessible(app, "Уровни…", "push button")
    s.wait_for_accessible(app, "Видимые уровни лога")
    for level in ("Warn", "Info", "Debug", "Trace", "Без уровня"):
        s.click_accessible(app, "Показывать строки · " + level)
    first_page = f"{RESULTS} · 100 строк · строки {grouped(matches[0])}–{grouped(matches[99])}"
    s.wait_for_accessible(app, first_page)

    def shown_range():
        for node in s.accessible_tree(app):
            match = re.fullmatch(re.escape(RESULTS) + r" · [\d.]+ строк · строки ([\d.]+)–([\d.]+)", node["name"])
            if match and node["showing"]:
                return tuple(int(group.replace(".", "")) for group in match.groups())
        return None

    x, y, width, height = s.accessible_extents(app, first_page)
    left, top, _, _ = window.geometry()
    point = (x - left + width // 2, y - top + height // 2)

    def wheel(button, until, what):
        def turned():
            # Reading the accessible tree is slow: a few notches between two readings.
            for _ in range(8):
                s.click(window, *point, button=button)
            shown = shown_range()
            return shown if shown and until(shown) else None

        return s.wait_until(turned, what, timeout=60, detail=lambda: f"shown {shown_range()}")

    # Down: the filtered text reads on past the 100th match and lets go of the first rows.
    wheel(5, lambda shown: shown[1] > matches[150] and shown[0] > matches[0], "the wheel read on past the first page")
    s.check("Совпадений нет" not in s.accessible_names(app, "label"), "the filtered text still has rows")
    # Up: back to the first match of the file.
    wheel(4, lambda shown: shown[0] == matches[0], "the wheel read back to the first match")
    s.check(app.running(), "the program still runs")
    s.check_quiet(app)
