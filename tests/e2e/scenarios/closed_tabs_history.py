"""The file history survives a restart and brings texts back: an unsaved untitled tab that
starts "draft one" and a clean file tab are closed, then the program is closed and started
again. "Файл → Закрытые файлы" lists the file, shows its preview card when the entry is
hovered, and reopens it with its caret where it was; "Инструменты → История и черновики →
Призрачные вкладки" lists "draft one" and reopens the text, unsaved; "Файл → Недавние
файлы" lists the opened files newest first and opens one."""

import re

# An untitled tab is named after the beginning of its text.
DRAFT_TITLE = re.compile(r"^draft one.* — Velkaris$")


def open_menu_path(s, app, *names):
    """Clicks through the menu bar and submenus by their accessible names."""
    for name in names:
        s.click_accessible(app, name)


def shown_items(s, app):
    return [n["name"] for n in s.accessible_tree(app) if n["role"] == "menu item" and n["showing"] and n["name"]]


def item_starting(s, app, prefix):
    found = []

    def present():
        found[:] = [name for name in shown_items(s, app) if name.startswith(prefix)]
        return bool(found)

    s.wait_until(present, f"a shown menu item starting {prefix!r}", detail=lambda: repr(shown_items(s, app)))
    return found[0]


def scenario(s):
    a = str(s.write_file("a.txt", "alpha\n"))
    b = str(s.write_file("b.txt", "bravo\n"))
    app = s.start_app(a, b)
    window = s.wait_for_window("b.txt — Velkaris", app)

    # The clean b.txt goes first, then a.txt with its caret at its end, then a new untitled text.
    s.key(window, "ctrl+w")
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+End")
    s.key(window, "ctrl+w")
    s.wait_until(lambda: s.window_title(window) == "Velkaris", "a.txt closed", detail=lambda: s.window_title(window))
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, "draft one")
    s.key(window, "Return")
    s.type_text(window, "second line")
    s.wait_for_window(DRAFT_TITLE, app)
    s.key(window, "ctrl+w")
    s.wait_until(lambda: s.window_title(window) == "Velkaris", "every tab closed", detail=lambda: s.window_title(window))
    s.check(not s.windows(app, "Закрыть без сохранения"), "no question: the text goes to the history")
    s.close_window(window)
    s.check_equal(app.wait_exit(), 0, "exit code of the first run")
    s.check_quiet(app)

    again = s.start_app()
    window = s.wait_for_window("Velkaris", again)

    # Recent files: a.txt (closed last) before b.txt.
    open_menu_path(s, again, "Файл", "Недавние файлы")
    first_recent = item_starting(s, again, "a.txt")
    second_recent = item_starting(s, again, "b.txt")
    names = shown_items(s, again)
    s.check(names.index(first_recent) < names.index(second_recent), f"newest first: {names!r}")
    s.xdotool("key", "Escape", "Escape", "Escape")

    # Closed files: a.txt, its preview card beside the highlighted entry, then reopened. The
    # keyboard moves in the open submenu (the entries of closed submenus keep their names).
    open_menu_path(s, again, "Файл", "Закрытые файлы")
    item_starting(s, again, "a.txt")
    s.xdotool("key", "--delay", "150", "Down")
    s.wait_for_accessible(again, "Предпросмотр: a.txt")
    s.xdotool("key", "Return")
    window = s.wait_for_window("a.txt — Velkaris", again)
    s.wait_tabs_loaded(again)
    s.type_text(window, "X")

    # Ghost tabs: "draft one" comes back with its text.
    open_menu_path(s, again, "Инструменты", "История и черновики", "Призрачные вкладки")
    item_starting(s, again, "draft one")
    s.xdotool("key", "--delay", "150", "Down", "Return")
    s.wait_for_window(DRAFT_TITLE, again)
    s.wait_for_accessible(again, "Изменено · Без имени")

    # Recent files open a file: b.txt is second now that a.txt was opened again.
    open_menu_path(s, again, "Файл", "Недавние файлы")
    s.xdotool("key", "--delay", "150", "Down", "Down", "Return")
    s.wait_for_window("b.txt — Velkaris", again)

    s.close_window(window)
    s.check_equal(again.wait_exit(), 0, "exit code of the second run")
    s.check_quiet(again)
    checkpoint = s.checkpoint()
    by_path = {tab.get("path"): tab for tab in checkpoint["tabs"]}
    s.check_equal(checkpoint["drafts"].get(by_path[a]["id"]), "alpha\nX", "a.txt reopened with its caret at its end")
    untitled = [tab for tab in checkpoint["tabs"] if not tab.get("path")]
    s.check_equal(len(untitled), 1, "one untitled tab")
    s.check_equal(checkpoint["drafts"].get(untitled[0]["id"]), "draft one\nsecond line", "the draft's text")
    s.check(b in by_path, "b.txt opened from the recent files")
