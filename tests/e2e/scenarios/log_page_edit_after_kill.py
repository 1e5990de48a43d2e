"""An unsaved page edit comes back after a kill: a page of a log is opened with
"Редактировать" and its first byte changed to "X", a checkpoint keeps that text, `kill -9`,
start again. The page editor is open again over the same page with the edit pending, and
Ctrl+S writes exactly that byte into the log, which the kill left untouched."""

import filecmp
import os
import signal

from velkaris_e2e import check_first_byte_saved, start_page_edit


def pending_text(s):
    """The text of the unsaved page edit the latest checkpoint keeps, None without one."""
    for tab in (s.checkpoint() or {}).get("tabs") or []:
        edit = (tab.get("log") or {}).get("page_edit")
        if edit:
            return edit.get("text")
    return None


def scenario(s):
    app, window, big, before, inode = start_page_edit(s, 32768)  # 2 MiB

    s.wait_until(lambda: (pending_text(s) or "").startswith("X"), "a checkpoint keeping the page edit", timeout=20,
                 detail=lambda: repr((pending_text(s) or "")[:40]))
    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")
    s.check(filecmp.cmp(before, big, shallow=False), "the log untouched by the kill")

    again = s.start_app()
    window = s.wait_for_window("big.log — Velkaris", again)
    s.wait_for_accessible(again, "Только чтение", role="push button")
    s.wait_for_accessible(again, "Сохранить", role="push button")
    s.check_equal(os.stat(big).st_ino, inode, "the log not written by the restore")

    # Saving an unchanged page would leave the log alone: the replaced log shows the edit
    # came back pending, and its bytes that it is the edit typed before the kill.
    s.key(window, "ctrl+s")
    s.wait_until(lambda: os.stat(big).st_ino != inode, "the log replaced by the saved page")
    s.wait_for_accessible(again, "Редактировать", role="push button")
    check_first_byte_saved(s, before, big)
    s.check_quiet(again)
