"""A changed tab left in the background gives its editor back without losing a character:
a.txt is edited, a new tab is put in front, and after five idle minutes and the next minute
tick a.txt shows "◷" ("Загрузится при выборе"). Selecting it loads the same unsaved text,
still marked changed.

e2e-timeout: 1200
"""

import time

DEFERRED = "Загрузится при выборе"


def deferred_marks(s, app):
    return [item for item in s.accessible_tree(app) if item["name"] == DEFERRED and item["showing"]]


def scenario(s):
    a = str(s.write_file("a.txt", "alpha\n"))
    app = s.start_app(a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+End")
    s.type_text(window, "edited")
    s.wait_for_accessible(app, "a.txt, изменено")
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.check_equal(deferred_marks(s, app), [], "nothing deferred at first")

    # Five minutes after the last edit, and at most one minute more for the tick.
    s.wait_until(lambda: len(deferred_marks(s, app)) == 1, "a.txt unloaded", timeout=420,
                 detail=lambda: repr(s.accessible_tree(app)))

    # A deferred tab's header shows "◷" in place of the unsaved dot, and its name no state.
    s.click_accessible(app, "a.txt")
    s.wait_for_window("a.txt — Velkaris", app)
    s.wait_until(lambda: deferred_marks(s, app) == [], "a.txt loaded again",
                 detail=lambda: repr(s.accessible_tree(app)))
    s.wait_for_accessible(app, "a.txt, изменено")
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+a")
    s.key(window, "ctrl+c")
    s.wait_until(lambda: s.clipboard_text() == "alpha\nedited", "the unsaved text back",
                 detail=lambda: repr(s.clipboard_text()))
    s.check_quiet(app)
