"""The status line of a log counts lines as the gutter does, from 1: the first page reads
"Строки 1–80" and, once the small log is counted, "Всего строк · 1.000"; Ctrl+End shows the
last page as "Строки 921–1.000", and Ctrl+Home brings "Строки 1–80" back. The figures are
read from the labels' accessible names."""

LINE = 40
LINES = 1000


def write_log(path):
    with open(path, "wb") as f:
        for i in range(1, LINES + 1):
            f.write((f"2026-12-14 10:00:00 [INFO] {i:05d}".ljust(LINE - 1, ".") + "\n").encode("ascii"))


def scenario(s):
    log = s.files / "lines.log"
    write_log(log)
    app = s.start_app(str(log))
    window = s.wait_for_window("lines.log — Velkaris", app)
    s.wait_for_accessible(app, "Строки 1–80", "label")
    s.wait_for_accessible(app, "Всего строк · 1.000", "label")

    s.key(window, "ctrl+End")
    s.wait_for_accessible(app, "Строки 921–1.000", "label")
    s.key(window, "ctrl+Home")
    s.wait_for_accessible(app, "Строки 1–80", "label")
    s.check_quiet(app)
