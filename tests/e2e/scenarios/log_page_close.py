"""Closing the window over an unsaved page edit asks "Изменения страницы" first: Escape keeps
the window, the edit and the file as they were; asked again, "Сохранить" writes the page and
the window closes, with only the edited byte changed in the log."""

import os

from velkaris_e2e import check_first_byte_saved, start_page_edit


def scenario(s):
    app, window, big, before, inode = start_page_edit(s, 32768)  # 2 MiB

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
    check_first_byte_saved(s, before, big)
    s.check_quiet(app)
