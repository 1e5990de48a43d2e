"""A further window of a workspace ("Новое окно" in "Управление…") that closes with an unsaved
untitled text hands the text back to the workspace's first window: "Инструменты → История и
черновики → Призрачные вкладки" there lists it, and choosing it brings the text back, still
unsaved. After a restart the first window still has it, and no further window reopens."""

import re

DRAFT = "ghostdraft"
DRAFT_TITLE = re.compile(r"^" + re.escape(DRAFT) + r".* — Velkaris$")


def visible_windows(s, app):
    out = s.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.pid), "--name", "", check=False)
    return {int(line) for line in out.split()}


def shown_items(s, app):
    return [n["name"] for n in s.accessible_tree(app) if n["role"] == "menu item" and n["showing"] and n["name"]]


def ghost_entry(s, app):
    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "История и черновики")
    s.click_accessible(app, "Призрачные вкладки")
    found = []

    def present():
        found[:] = [name for name in shown_items(s, app) if name.startswith(DRAFT)]
        return bool(found)

    s.wait_until(present, "the handed-back draft among the ghost tabs", detail=lambda: repr(shown_items(s, app)))
    return found


def scenario(s):
    app = s.start_app()
    first = s.wait_for_window("Velkaris", app)

    # "Управление…" is the last entry of the title bar's workspace menu.
    before = visible_windows(s, app)
    s.click_accessible(app, "Рабочие пространства · По умолчанию")
    s.wait_until(lambda: visible_windows(s, app) - before, "the workspace menu open")
    s.xdotool("key", "--delay", "60", "Up", "Return")
    s.wait_for_window("Рабочие пространства — Velkaris", app)
    s.click_accessible(app, "Новое окно: По умолчанию")

    def second_window():
        others = [w for w in s.windows(app, "Velkaris") if w.id != first.id and s.window_title(w) == "Velkaris"]
        return others[0] if others else None

    s.wait_until(second_window, "a further window of the workspace",
                 detail=lambda: repr([(w.id, s.window_title(w)) for w in s.windows(app)]))
    second = second_window()
    s.activate(second)
    s.key(second, "ctrl+n")
    s.wait_until(lambda: s.window_title(second) == "Без имени — Velkaris", "an untitled tab in the further window",
                 detail=lambda: s.window_title(second))
    s.type_text(second, DRAFT)
    s.wait_until(lambda: DRAFT_TITLE.match(s.window_title(second)), "the text typed into the further window",
                 detail=lambda: s.window_title(second))

    s.close_window(second)
    s.wait_window_gone(second)
    s.check(app.running(), "the first window runs on")
    s.check_equal(s.window_title(first), "Velkaris", "the first window still shows no tab")

    entries = ghost_entry(s, app)
    s.check_equal(len(entries), 1, f"one ghost entry for the draft: {entries!r}")
    s.xdotool("key", "--delay", "150", "Down", "Return")
    s.wait_for_window(DRAFT_TITLE, app)
    s.wait_for_accessible(app, "Изменено · Без имени")

    s.close_window(first)
    s.check_equal(app.wait_exit(), 0, "exit code of the first run")
    s.check_quiet(app)

    # The closed window's assignment went with it: the next start opens the first window only,
    # with the text as its unsaved tab.
    again = s.start_app()
    s.wait_for_window(DRAFT_TITLE, again)
    s.check_equal(len([w for w in s.windows(again) if s.window_title(w).endswith("Velkaris")]), 1,
                  "one main window after the restart")
    s.close_window(s.wait_for_window(DRAFT_TITLE, again))
    s.check_equal(again.wait_exit(), 0, "exit code of the second run")
    s.check_quiet(again)
