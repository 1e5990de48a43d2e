"""A log opened from the command line takes the keyboard at once: PageDown and Ctrl+End move
through its pages with no click into it first. After another tab was shown, selecting the
log's tab gives it the keyboard again, and Ctrl+Home goes back to its first page. What the
page shows is read from the page text's accessible name ("Текст лога · байты A–B из N")."""

LINE = 40
LINES = 1000
PAGE = 80 * LINE
SIZE = LINE * LINES


def write_log(path):
    with open(path, "wb") as f:
        for i in range(1, LINES + 1):
            f.write((f"2026-12-14 10:00:00 [INFO] {i:05d}".ljust(LINE - 1, ".") + "\n").encode("ascii"))


def grouped(value):
    return f"{value:,}".replace(",", ".")


def page_name(start, end):
    return f"Текст лога · байты {grouped(start)}–{grouped(end)} из {grouped(SIZE)}"


def scenario(s):
    log = s.files / "keys.log"
    write_log(log)
    app = s.start_app(str(log))
    window = s.wait_for_window("keys.log — Velkaris", app)
    s.wait_for_accessible(app, page_name(0, PAGE))

    # No click anywhere: the keys reach the page text.
    s.key(window, "Next")
    s.wait_for_accessible(app, page_name(PAGE, 2 * PAGE))
    s.key(window, "ctrl+End")
    s.wait_for_accessible(app, page_name(SIZE - PAGE, SIZE))

    # Another tab takes the keyboard; choosing the log's tab hands it back.
    other = s.write_file("notes.txt", "notes\n")
    second = s.start_app(str(other))
    s.check_equal(second.wait_exit(), 0, "exit code of the second start")
    s.wait_for_window("notes.txt — Velkaris", app)
    s.wait_for_editor(app)
    # The header is a plain widget of that name (the log's own title is a label of it too).
    s.click_accessible(app, "keys.log", role="filler")
    s.wait_for_window("keys.log — Velkaris", app)
    s.key(window, "ctrl+Home")
    s.wait_for_accessible(app, page_name(0, PAGE))
    s.check_quiet(app)
    s.check_quiet(second)
