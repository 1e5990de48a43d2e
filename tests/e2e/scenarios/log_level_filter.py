"""A log of mixed levels opens in a log tab; "Уровни…" shows the level panel, and with every
level but Error and Fatal unticked the filtered text shows the first 100 matching lines with
their line numbers in the file; "Дальше" shows the next 100, and "Закрыть уровни" gives the
page back. Switched to an editor tab ("Режим лога" off), "Фильтр по уровню…" of the tab's
menu filters the editor's text the same way ("Просмотр фильтра · только чтение · N строк").
What the filtered text holds is read from its accessible name ("Строки лога с
выбранными уровнями · 100 строк · строки A–B"), the status from the label beside it.

e2e-timeout: 240"""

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

    # A log opened as text ("Открыть…") is an editor tab; the filter of its menu projects it.
    text_log = s.write_file("levels.log", "".join(
        f"2026-12-14 10:00:{i:02d} [{LEVELS[i % len(LEVELS)]}] item={i}\n" for i in range(1, 50)))
    s.key(window, "ctrl+o")
    dialog = s.wait_for_window("Открыть файлы — Velkaris", app)
    s.type_text(dialog, str(text_log))
    s.key(dialog, "Return")
    s.wait_for_window("levels.log — Velkaris", app)
    # The window takes the pointer once the modal picker is gone and the tab shows its text.
    s.wait_window_gone(dialog)
    s.wait_for_editor(app)
    # The tab's menu: colour, close, batch close and pin, then the tab's own commands, of
    # which "Фильтр по уровню…" is the fourth.
    s.click(window, 170, 54, button=3)
    s.wait_for_menus(app, 1)
    s.key(window, *["Down"] * 8, "Return")
    s.wait_for_accessible(app, "Видимые уровни лога")
    for level in ("Fatal", "Warn", "Info", "Debug", "Trace", "Без уровня"):
        s.click_accessible(app, "Показывать строки · " + level)
    errors = sum(1 for i in range(1, 50) if LEVELS[i % len(LEVELS)] == "ERROR")
    s.wait_for_accessible(app, f"Просмотр фильтра · только чтение · {errors} строк", "label")
    s.click_accessible(app, "Сбросить и закрыть фильтр уровней")
    s.wait_until(lambda: not any(n["showing"] and n["name"].startswith("Просмотр фильтра") for n in s.accessible_tree(app)),
                 "the projection gone", 15)
    s.check_quiet(app)
