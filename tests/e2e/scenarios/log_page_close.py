"""Closing the window over an unsaved page edit asks "Изменения страницы" first: Escape keeps
the window, the edit and the file as they were; asked again, "Сохранить" writes the page and
the window closes, with only the edited byte changed in the log."""

import os
import shutil
import subprocess

from velkaris_e2e import write_padded_log

LINE = 64


def write_log(path, lines):
    write_padded_log(path, lines, "INFO", LINE)


def scenario(s):
    big = s.files / "big.log"
    write_log(big, 32768)  # 2 MiB
    before = s.files / "before.bin"
    shutil.copyfile(big, before)
    inode = os.stat(big).st_ino

    app = s.start_app(str(big))
    window = s.wait_for_window("big.log — Velkaris", app)
    s.wait_for_accessible(app, "Строк на странице · 80")
    s.click_accessible(app, "Редактировать", role="push button")
    s.wait_for_accessible(app, "Сохранить", role="push button")
    s.key(window, "Delete")
    s.type_text(window, "X")

    question = "Сохранить изменения страницы в файле «big.log»?"
    s.close_window(window)
    dialog = s.wait_for_window("Изменения страницы — Velkaris", app)
    s.wait_for_accessible(app, question)
    s.key(dialog, "Escape")
    s.wait_until(lambda: dialog not in s.windows(app), "the question to close")
    s.check(app.running(), "the window stays after Escape")
    s.check_equal(s.windows(app), [window], "windows after Escape")
    s.check_equal(os.stat(big).st_ino, inode, "the log untouched after Escape")
    s.wait_for_accessible(app, "Только чтение", role="push button")

    s.close_window(window)
    dialog = s.wait_for_window("Изменения страницы — Velkaris", app)
    # "Отмена" has the focus; "Без сохранения" and "Сохранить" follow it.
    s.key(dialog, "Tab", "Tab", "space")
    s.check_equal(app.wait_exit(), 0, "exit code after the page was saved and the window closed")
    diff = subprocess.run(["cmp", "-l", str(before), str(big)], capture_output=True, text=True)
    s.check_equal(diff.stdout.split(), ["1", "62", "130"], "the bytes cmp finds changed (position, old, new in octal)")
    s.check_equal(sorted(p.name for p in s.files.iterdir() if p.name.startswith(".")), [], "files left beside the log")
    s.check_quiet(app)
