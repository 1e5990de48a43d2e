"""Screenshot (run with tests/e2e/run_scenario.py): the tab menu of a draft shown as a log, with "Сохранить копию…"."""
from pathlib import Path

from velkaris_e2e import log_text_name, toggle_log_mode


def scenario(s):
    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, "2026-12-14 10:00:00 INFO first")
    s.key(window, "Return")
    s.type_text(window, "2026-12-14 10:00:01 WARN second")
    s.wait_for_window("2026-12-14 — Velkaris", app)
    toggle_log_mode(s, app, window)
    s.wait_until(lambda: log_text_name(s, app), "the text in a log view")
    s.click(window, 40, 54, button=3)
    s.wait_for_menus(app, 1)
    s.screenshot(Path(__file__).resolve().parent / "tab-menu-draft-copy.png")
    s.key(window, "Escape")
