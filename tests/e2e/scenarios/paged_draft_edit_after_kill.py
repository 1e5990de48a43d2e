"""An unsaved page edit of a draft shown as a log comes back after a kill: an untitled text
is switched to "Режим лога", its page opened with "Редактировать" and its first byte changed
to "X"; once a checkpoint keeps that edit, `kill -9`, start again. The page editor is open
again with the edit unsaved, and Ctrl+S makes it the tab's draft."""

import os
import signal

from velkaris_e2e import log_text_name, toggle_log_mode

TITLE = "2026-12-14"
TEXT = "2026-12-14 10:00:00 INFO first\n2026-12-14 10:00:01 WARN second"
EDITED = "X" + TEXT[1:]


def kept_edit(s):
    """The text of the page edit the latest checkpoint keeps for a draft, None without one."""
    for tab in (s.checkpoint() or {}).get("tabs") or []:
        edit = tab.get("draft_page_edit")
        if edit:
            return edit.get("text")
    return None


def draft_text(s):
    state = s.checkpoint() or {}
    return next((state["drafts"].get(t["id"]) for t in state.get("tabs") or [] if t.get("draft_log_mode")), None)


def scenario(s):
    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, TEXT.split("\n")[0])
    s.key(window, "Return")
    s.type_text(window, TEXT.split("\n")[1])
    s.wait_for_window(f"{TITLE} — Velkaris", app)
    toggle_log_mode(s, app, window)
    s.wait_until(lambda: log_text_name(s, app), "the text in a log view")

    s.click_accessible(app, "Редактировать", role="push button")
    s.wait_for_accessible(app, "Сохранить", role="push button")
    # The page editor has the focus with the caret at the page's start.
    s.key(window, "Delete")
    s.type_text(window, "X")
    s.wait_until(lambda: (kept_edit(s) or "").startswith("X"), "a checkpoint keeping the page edit", timeout=20,
                 detail=lambda: repr(kept_edit(s)))
    s.check_equal(draft_text(s), TEXT, "the draft itself as before the edit")
    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")

    again = s.start_app()
    window = s.wait_for_window(f"{TITLE} — Velkaris", again)
    s.wait_for_accessible(again, "Сохранить", role="push button")
    s.wait_for_accessible(again, "Только чтение", role="push button")

    # Saving writes the page into the draft: only an edit that came back unsaved changes it.
    s.key(window, "ctrl+s")
    s.wait_until(lambda: draft_text(s) == EDITED, "the saved page as the tab's draft", timeout=20,
                 detail=lambda: repr(draft_text(s)))
    s.wait_until(lambda: kept_edit(s) is None, "no page edit kept once it is saved", timeout=20)
    s.check_quiet(again)
