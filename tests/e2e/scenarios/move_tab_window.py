""""Переместить в новое окно" of the tab menu moves a dirty untitled tab with its editor: the
new window shows the unsaved text, Ctrl+Z there takes back the typing (the undo history moved
along), and the window the tab left, now empty, closes while the program keeps running."""

import re

TEXT = "moved text"


def scenario(s):
    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, TEXT)
    s.wait_for_window(TEXT + " — Velkaris", app)
    s.wait_for_accessible(app, TEXT + ", изменено")
    first_id = window.id

    # The tab's header menu; "Переместить в новое окно" is its last entry.
    s.click(window, 40, 54, button=3)
    s.wait_for_menus(app, 1)
    s.key(window, "Up", "Return")
    s.wait_until(lambda: [w.id for w in s.windows(app) if s.window_title(w).endswith("Velkaris")] not in ([], [first_id])
                 and first_id not in [w.id for w in s.windows(app)],
                 "the tab in a new window and the first window closed",
                 detail=lambda: repr([(w.id, s.window_title(w)) for w in s.windows(app)]))
    moved = s.wait_for_window(TEXT + " — Velkaris", app)
    s.check(moved.id != first_id, "another window shows the tab")
    s.wait_for_accessible(app, TEXT + ", изменено")

    _, _, width, height = moved.geometry()
    s.click(moved, width // 2, height // 2)
    s.key(moved, "ctrl+z")
    s.wait_until(lambda: s.window_title(moved) != TEXT + " — Velkaris", "the typing undone in the new window",
                 detail=lambda: s.window_title(moved))
    s.check(app.running(), "the program runs on with the new window")
    s.check_quiet(app)
