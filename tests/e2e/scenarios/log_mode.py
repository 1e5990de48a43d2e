""""Режим лога" on an unsaved untitled tab shows its text read-only in a log view; the draft
and the mode are in the checkpoint at once, so after `kill -9` the tab comes back as a log.
Switching back gives the editor with the same text, still unsaved."""

import os
import signal

from velkaris_e2e import log_text_name, toggle_log_mode

TITLE = "2026-12-14"


def copied(s, window, expected, what):
    def check():
        s.key(window, "ctrl+a", "ctrl+c")
        # The clipboard may carry the document's own line breaks.
        return (s.clipboard_text() or "").replace("\r\n", "\n") == expected
    s.wait_until(check, what, 5, detail=lambda: f"clipboard {s.clipboard_text()!r}")


def scenario(s):
    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, "2026-12-14 10:00:00 INFO first")
    s.key(window, "Return")
    s.type_text(window, "2026-12-14 10:00:01 WARN second")
    s.wait_for_window(f"{TITLE} — Velkaris", app)
    s.wait_for_accessible(app, f"{TITLE}, изменено")

    toggle_log_mode(s, app, window)
    s.wait_until(lambda: log_text_name(s, app), "the text in a log view",
                 detail=lambda: repr([n["name"] for n in s.accessible_tree(app) if n["name"]][-30:]))

    def saved_as_log():
        state = s.checkpoint()
        if not state:
            return False
        return any(t.get("draft_log_mode") and "WARN second" in (state["drafts"].get(t["id"]) or "")
                   for t in state.get("tabs") or [])
    s.wait_until(saved_as_log, "the draft in log mode in the checkpoint", 5,
                 detail=lambda: repr(s.checkpoint()))

    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")

    again = s.start_app()
    window = s.wait_for_window(f"{TITLE} — Velkaris", again)
    s.wait_until(lambda: log_text_name(s, again), "the restored tab in its log view",
                 detail=lambda: repr([n["name"] for n in s.accessible_tree(again) if n["name"]][-30:]))

    toggle_log_mode(s, again, window)
    s.wait_until(lambda: not log_text_name(s, again), "the editor back")
    s.wait_for_accessible(again, f"{TITLE}, изменено")
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)
    copied(s, window, "2026-12-14 10:00:00 INFO first\n2026-12-14 10:00:01 WARN second",
           "the same text in the editor")

    s.check_quiet(again)
