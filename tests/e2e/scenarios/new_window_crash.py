"""A window opened with "Файл → Новое окно" belongs to the workspace: text typed into it and
lost to a crash comes back. After the new window's checkpoint holds an untitled tab's text,
`kill -9` and a start without files reopen the first window and the new one, which shows the
text as its unsaved tab."""

import os
import re
import signal

MARKER = "newwin42"
MARKER_TITLE = re.compile(r"^" + re.escape(MARKER) + r".* — Velkaris$")


def window_drafts(s):
    """The draft texts of every workspace window's checkpoint."""
    texts = []
    for root in s.window_data_roots():
        texts += [text for text in ((s.checkpoint(root) or {}).get("drafts") or {}).values() if text]
    return texts


def scenario(s):
    app = s.start_app()
    first = s.wait_for_window("Velkaris", app)
    s.wait_for_home_page(app)
    window = s.open_new_window(app, first)
    s.key(window, "ctrl+n")
    s.wait_until(lambda: s.window_title(window) == "Без имени — Velkaris", "an untitled tab in the new window",
                 detail=lambda: s.window_title(window))
    s.type_text(window, MARKER)
    s.wait_until(lambda: MARKER_TITLE.match(s.window_title(window)), "the text typed into the new window",
                 detail=lambda: s.window_title(window))
    # The checkpoint tick writes the new window's storage; only then can a crash keep the text.
    s.wait_until(lambda: any(MARKER in text for text in window_drafts(s)), "the new window's checkpoint holding the text",
                 timeout=30, detail=lambda: f"{s.window_data_roots()!r}: {window_drafts(s)!r}")
    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")

    again = s.start_app()
    s.wait_for_window("Velkaris", again)
    s.wait_for_window(MARKER_TITLE, again)
    s.wait_for_accessible(again, MARKER + ", изменено")
    titles = [s.window_title(w) for w in s.windows(again) if s.window_title(w).endswith("Velkaris")]
    s.check_equal(len(titles), 2, f"the first window and the new one after the restart: {titles!r}")
    s.check_quiet(again)
