""""Переместить в новое окно" of a log tab moves it too: the new window shows the same file as
a log, at the page it was on, and the window the tab left, now empty, closes."""

import re


def log_text_name(s, app):
    found = [n["name"] for n in s.accessible_tree(app) if n["name"].startswith("Текст лога · байты ")]
    return found[0] if found else None


def open_header_menu(s, app):
    # The header's place on the screen: the menu bar and the toolbar lie above the strip.
    # (A plain widget, unlike the log's own title, a label of the same name.)
    x, y, width, height = s.accessible_extents(app, "app.log", role="filler")
    s.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "3")
    s.wait_for_menus(app, 1)


def scenario(s):
    lines = "".join(f"2026-12-14 10:00:{i % 60:02d} INFO line {i:05d}\n" for i in range(2000))
    path = s.write_file("app.log", lines)
    app = s.start_app(str(path))
    first = s.wait_for_window("app.log — Velkaris", app)

    # A ".log" file opens as a log.
    s.wait_until(lambda: log_text_name(s, app), "the log view",
                 detail=lambda: repr(s.accessible_names(app)[:40]))
    # A later page, so that the place travels with the tab (the page text takes the keys).
    s.click_accessible(app, log_text_name(s, app))
    s.key(first, "ctrl+End")
    s.wait_until(lambda: not (log_text_name(s, app) or "").startswith("Текст лога · байты 0–"),
                 "the last page", detail=lambda: log_text_name(s, app))
    page = log_text_name(s, app)

    open_header_menu(s, app)
    s.key(first, "Up", "Return")
    s.wait_until(lambda: first.id not in [w.id for w in s.windows(app)],
                 "the first window closed once its only tab left",
                 detail=lambda: repr([(w.id, s.window_title(w)) for w in s.windows(app)]))
    moved = s.wait_for_window("app.log — Velkaris", app)
    s.check(moved.id != first.id, "another window shows the tab")
    s.wait_until(lambda: log_text_name(s, app) == page, "the same page of the log in the new window",
                 detail=lambda: f"{log_text_name(s, app)!r}, wanted {page!r}")
    s.check(re.search(r"байты", page or "") is not None, "a log page was shown")
    s.check(app.running(), "the program runs on")
    s.check_quiet(app)
