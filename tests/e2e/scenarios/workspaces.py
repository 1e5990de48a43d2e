"""Workspaces from the title bar: "Новая рабочая область…" creates "Логи" with a red frame and
"★" and switches the window to it; a file opened there stays there when the window switches
back to "По умолчанию"; after a restart each workspace brings back its own tabs; "Управление…"
deletes "Логи" and "Удалённые пространства" restores it."""

import json


def catalogue(s):
    found = sorted(s.profile.glob("**/workspaces/index.json"))
    if not found:
        return {}
    try:
        return json.loads(found[0].read_text(encoding="utf-8-sig"))
    except ValueError:
        return {}


def workspace(s, name):
    for entry in catalogue(s).get("workspaces") or []:
        if entry.get("name") == name:
            return entry
    return None


def visible_windows(s, app):
    out = s.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.pid), "--name", "", check=False)
    return {int(line) for line in out.split()}


def choose(s, app, shown, *keys):
    """Opens the title bar's workspace menu and picks an entry with the keyboard: its items
    are workspaces in catalogue order (the shown one disabled, so skipped), "Пустое окно",
    then "Новая рабочая область…" and "Управление…" last."""
    before = visible_windows(s, app)
    s.click_accessible(app, "Рабочие пространства · " + shown)
    s.wait_until(lambda: visible_windows(s, app) - before, "the workspace menu open")
    s.xdotool("key", "--delay", "60", *keys, "Return")


def switch(s, app, shown, target):
    # Down from nothing: the first enabled entry, the one workspace of the two not shown.
    choose(s, app, shown, "Down")
    s.wait_for_accessible(app, "Рабочие пространства · " + target)


def scenario(s):
    a = str(s.write_file("a.txt", "alpha\n"))
    n = str(s.write_file("n.txt", "logs\n"))
    app = s.start_app(a)
    window = s.wait_for_window("a.txt — Velkaris", app)

    choose(s, app, "По умолчанию", "Up", "Up")
    dialog = s.wait_for_window("Новая рабочая область — Velkaris", app)
    s.type_text(dialog, "Логи")
    s.click_accessible(app, "Красный")
    s.click_accessible(app, "Символ ★")
    s.click_accessible(app, "Создать")
    s.wait_for_accessible(app, "Рабочие пространства · Логи")
    logs = workspace(s, "Логи")
    s.check(logs is not None, "the catalogue lists Логи")
    s.check_equal((logs.get("symbol"), logs.get("color")), ("★", "#F18A83"), "symbol and colour of Логи")

    second = s.start_app(n)
    s.check_equal(second.wait_exit(), 0, "exit code of the second start")
    s.wait_for_window("n.txt — Velkaris", app)
    switch(s, app, "Логи", "По умолчанию")
    s.wait_for_window("a.txt — Velkaris", app)

    s.close_window(window)
    s.check_equal(app.wait_exit(), 0, "exit code of the first run")
    s.check_quiet(app)

    app = s.start_app()
    window = s.wait_for_window("a.txt — Velkaris", app)
    s.wait_for_accessible(app, "Рабочие пространства · По умолчанию")
    switch(s, app, "По умолчанию", "Логи")
    s.wait_for_window("n.txt — Velkaris", app)
    switch(s, app, "Логи", "По умолчанию")
    s.wait_for_window("a.txt — Velkaris", app)

    choose(s, app, "По умолчанию", "Up")
    s.wait_for_window("Рабочие пространства — Velkaris", app)
    s.click_accessible(app, "Удалить: Логи")
    s.wait_for_window("Удалить рабочее пространство? — Velkaris", app)
    s.click_accessible(app, "Удалить", role="push button")
    s.wait_until(lambda: workspace(s, "Логи") is None, "Логи deleted", detail=lambda: catalogue(s))
    s.click_accessible(app, "Восстановить «Логи»")
    s.wait_until(lambda: workspace(s, "Логи") is not None, "Логи restored", detail=lambda: catalogue(s))
    s.wait_for_accessible(app, "Переключить: Логи")
    s.check_quiet(app)
