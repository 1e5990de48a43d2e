"""The beginning of a log is cut off: on the second page "Действия" → "Скрыть начало",
then "Удалить начало…" and "Удалить начало" (from the keyboard) in "Подтверждение обрезки"; the file then
starts at the hidden offset (the second page's first byte) and a full backup
"big.log.backup-yyyyMMdd-HHmmss-fff" lies beside it."""

import re

from velkaris_e2e import write_padded_log

LINE = 64


def write_log(path, lines):
    write_padded_log(path, lines, "WARN", LINE)


def scenario(s):
    big = s.files / "big.log"
    write_log(big, 65536)  # 4 MiB
    original = big.read_bytes()
    page = 80 * LINE

    app = s.start_app(str(big))
    window = s.wait_for_window("big.log — Velkaris", app)
    first = f"Текст лога · байты 0–{page:,} из {len(original):,}".replace(",", ".")
    s.wait_for_accessible(app, first)
    s.click_accessible(app, first)
    s.key(window, "Next")
    s.wait_for_accessible(app, f"Текст лога · байты {page:,}–{2 * page:,} из {len(original):,}".replace(",", "."))

    # The menu holds the keyboard while it is open; Up goes to its last enabled entry:
    # "Скрыть начало" while nothing is hidden ("Показать весь файл" and "Удалить начало…"
    # are off), "Удалить начало…" once something is.
    s.click_accessible(app, "Действия")
    s.xdotool("key", "--delay", "150", "Up", "Return")
    s.wait_for_accessible(app, "Просмотр и поиск начинаются с выбранной строки.")
    s.click_accessible(app, "Действия")
    s.xdotool("key", "--delay", "150", "Up", "Return")
    dialog = s.wait_for_window("Подтверждение обрезки — Velkaris", app)
    s.activate(dialog)

    # The keyboard confirms: the focus starts on "Отмена" (Enter cancels), Shift+Tab goes to
    # "Удалить начало" and Space presses it. A click would need the dialog's place on the
    # screen, which toolkit and window manager may disagree on for a moment under load.
    s.wait_for_accessible(app, "Удалить начало", role="push button")
    s.key(dialog, "shift+Tab", "space")

    s.wait_until(lambda: big.read_bytes() == original[page:], "the log cut at the hidden offset")
    backups = [p for p in s.files.iterdir() if re.fullmatch(r"big\.log\.backup-\d{8}-\d{6}-\d{3}", p.name)]
    s.check_equal(len(backups), 1, "backups beside the log")
    s.check(backups[0].read_bytes() == original, "the backup holds the whole original log")
    s.wait_for_accessible(app, f"Текст лога · байты 0–{page:,} из {len(original) - page:,}".replace(",", "."))
    s.check_equal(sorted(p.name for p in s.files.iterdir() if p.name.startswith(".")), [], "files left beside the log")
    s.check_quiet(app)
