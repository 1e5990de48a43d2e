"""A page of a log is edited in place: "Редактировать" opens the shown page in the page
editor, one character of its first line is changed, and Ctrl+S writes the page back into the
file; `cmp` of the file before and after finds exactly that byte changed, and no staging
file or save lock stays beside the log."""

import os
import shutil
import subprocess

from velkaris_e2e import write_padded_log

LINE = 64


def write_log(path, lines):
    write_padded_log(path, lines, "INFO", LINE)


def scenario(s):
    big = s.files / "big.log"
    write_log(big, 131072)  # 8 MiB
    before = s.files / "before.bin"
    shutil.copyfile(big, before)
    inode = os.stat(big).st_ino

    app = s.start_app(str(big))
    window = s.wait_for_window("big.log — Velkaris", app)
    s.wait_for_accessible(app, "Строк на странице · 80")
    s.click_accessible(app, "Редактировать", role="push button")
    s.wait_for_accessible(app, "Только чтение", role="push button")
    s.wait_for_accessible(app, "Сохранить", role="push button")
    # The editor has the focus with the caret at the page's start: the first byte changes.
    s.key(window, "Delete")
    s.type_text(window, "X")
    s.key(window, "ctrl+s")
    s.wait_until(lambda: os.stat(big).st_ino != inode, "the log replaced by the saved page")
    s.wait_for_accessible(app, "Редактировать", role="push button")

    diff = subprocess.run(["cmp", "-l", str(before), str(big)], capture_output=True, text=True)
    s.check_equal(diff.stdout.split(), ["1", "62", "130"], "the bytes cmp finds changed (position, old, new in octal)")
    s.check_equal(sorted(p.name for p in s.files.iterdir() if p.name.startswith(".")), [], "files left beside the log")
    s.check_quiet(app)
