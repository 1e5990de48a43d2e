"""Closed drafts move into the draft archive and come back from it: with archiving set to
one minute, an unsaved untitled tab is closed; within about two minutes the status line
reads "Черновик «…» перенесён в архив.", "Инструменты → История и черновики → Архив
черновиков…" lists it with its size, and "Восстановить" reopens the text, which the next
checkpoint holds again.

e2e-timeout: 240
"""

import json
import os
import re

TEXT = "kept notes"
TITLE = re.compile(r"^kept notes.* — Velkaris$")
ARCHIVED = "Черновик «kept notes» перенесён в архив."


def scenario(s):
    root = s.profile / "zeth-demo"
    root.mkdir(mode=0o700, parents=True, exist_ok=True)
    settings = root / "settings.json"
    settings.write_text(json.dumps({"archive_closed_draft_after_minutes": 1}))
    os.chmod(settings, 0o600)

    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, TEXT)
    s.wait_for_window(TITLE, app)
    s.key(window, "ctrl+w")
    s.wait_until(lambda: s.window_title(window) == "Velkaris", "the tab closed", detail=lambda: s.window_title(window))

    # The minute tick stamps nothing (the close did), and archives once a minute has passed.
    s.wait_until(lambda: ARCHIVED in s.accessible_names(app), "the archived status", timeout=170,
                 detail=lambda: repr([n for n in s.accessible_names(app) if n][:40]))
    archive = next(s.profile.glob("*/drafts-archive/index.json"))
    s.check(TEXT in archive.read_text(encoding="utf-8"), "the archive index lists the draft")
    s.wait_until(lambda: not any(TEXT in str(tab.get("UntitledName") or tab.get("untitled_name") or "")
                                 for tab in closed_tabs(s)),
                 "the checkpoint's closed list without the draft", detail=lambda: repr(closed_tabs(s)))

    for name in ("Инструменты", "История и черновики", "Архив черновиков…"):
        s.click_accessible(app, name)
    s.wait_for_accessible(app, "Архив черновиков", role="dialog")
    s.wait_for_accessible(app, "Восстановить: " + TEXT, role="push button")
    details = [n for n in s.accessible_names(app) if " · закрыт " in n]
    s.check(details and details[0].startswith("10 Б · закрыт "), f"the row's size and closed time: {details!r}")
    s.click_accessible(app, "Восстановить: " + TEXT, role="push button")
    s.wait_for_window(TITLE, app)
    s.wait_until(lambda: TEXT in (s.checkpoint() or {}).get("drafts", {}).values(),
                 "the checkpoint holding the restored text", detail=lambda: repr(s.checkpoint()))
    s.check_quiet(app)


def closed_tabs(s):
    state = s.checkpoint() or {}
    return state.get("ClosedTabs") or state.get("closed_tabs") or []
