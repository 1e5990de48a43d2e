"""A file over 100 MiB asks how to open it ("Открытие большого файла") before anything is
read; "Отмена" opens nothing and leaves the window as it was."""

import os


def scenario(s):
    a = s.write_file("a.txt", "alpha\n")
    huge = s.files / "huge.txt"
    # 200 MiB without writing them: the file is never read before the choice.
    with open(huge, "wb") as f:
        f.truncate(200 * 1024 * 1024)
    app = s.start_app(a)
    window = s.wait_for_window("a.txt — Velkaris", app)

    second = s.start_app(str(huge))
    s.check_equal(second.wait_exit(), 0, "exit code of the start with the large file")
    dialog = s.wait_for_window("Открытие большого файла — Velkaris", app)
    s.wait_for_accessible(app, "Открыть в редакторе")
    names = s.accessible_names(app)
    for control in ("Открыть как лог", "Открыть в редакторе", "Отмена", "Запомнить выбор"):
        s.check(control in names, f"the dialog offers {control!r}")
    s.check("huge.txt" not in names, "no tab before the choice")
    s.key(dialog, "Escape")
    s.wait_until(lambda: dialog not in s.windows(app), "the dialog to close")
    s.wait_for_window("a.txt — Velkaris", app)
    names = s.accessible_names(app)
    s.check("huge.txt" not in names, "no tab for the cancelled file")
    s.check_equal(s.windows(app), [window], "windows after the cancel")
    s.check(os.path.getsize(huge) == 200 * 1024 * 1024, "the file is untouched")
    s.check_quiet(second)
    s.check_quiet(app)
