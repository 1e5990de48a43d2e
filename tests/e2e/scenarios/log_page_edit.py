"""A page of a log is edited in place: "Редактировать" opens the shown page in the page
editor, one character of its first line is changed, and Ctrl+S writes the page back into the
file; `cmp` of the file before and after finds exactly that byte changed, and no staging
file or save lock stays beside the log."""

import os

from velkaris_e2e import check_first_byte_saved, start_page_edit


def scenario(s):
    app, window, big, before, inode = start_page_edit(s, 131072)  # 8 MiB
    s.key(window, "ctrl+s")
    s.wait_until(lambda: os.stat(big).st_ino != inode, "the log replaced by the saved page")
    s.wait_for_accessible(app, "Редактировать", role="push button")

    check_first_byte_saved(s, before, big)
    s.check_quiet(app)
