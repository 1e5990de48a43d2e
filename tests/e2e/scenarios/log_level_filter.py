"""A log of mixed levels opens in a log tab; "Уровни…" shows the level panel, and with every
level but Error and Fatal unticked the filtered text shows the first 100 matching lines with
their line numbers in the file; "Дальше" shows the next 100, and "Закрыть уровни" gives the
page back. What the filtered text holds is read from its accessible name ("Строки лога с
выбранными уровнями · 100 строк · строки A–B"), the status from the label beside it."""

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


def matching_lines():
    return [i for i in range(1, LINES + 1) if LEVELS[i % len(LEVELS)] in ("ERROR", "FATAL")]


def grouped(value):
    return f"{value:,}".replace(",", ".")


def scenario(s):
    path = s.files / "mixed.log"
    write_log(path)
    matches = matching_lines()
    app = s.start_app(str(path))
    window = s.wait_for_window("mixed.log — Velkaris", app)
    s.wait_for_accessible(app, "Строк на странице · 80")

    s.click_accessible(app, "Уровни…", "push button")
    s.wait_for_accessible(app, "Закрыть уровни", "push button")
    s.wait_for_accessible(app, "Видимые уровни лога")
    for level in ("Warn", "Info", "Debug", "Trace", "Без уровня"):
        s.click_accessible(app, "Показывать строки · " + level)

    def shows(first, last):
        name = f"{RESULTS} · 100 строк · строки {grouped(first)}–{grouped(last)}"
        s.wait_for_accessible(app, name)
        s.wait_for_accessible(app, "От строки " + grouped(first), "label")

    shows(matches[0], matches[99])
    s.click_accessible(app, "Следующая страница", "push button")
    shows(matches[100], matches[199])
    s.click_accessible(app, "Предыдущая страница", "push button")
    shows(matches[0], matches[99])

    s.click_accessible(app, "Закрыть уровни", "push button")
    s.wait_for_accessible(app, "Уровни…", "push button")

    def filtered_hidden():
        return not any(node["showing"] and node["name"].startswith(RESULTS) for node in s.accessible_tree(app))

    s.wait_until(filtered_hidden, "the filtered text hidden again", 15)
    s.wait_for_accessible(app, "Строк на странице · 80")
    s.check_quiet(app)
