"""Switching away from two modified files asks "Переключить рабочее пространство?" with their
count "(2)"; "Оставить черновики" switches, the files on disk stay as they were, and after
coming back both are still modified: closing the window keeps both edits as drafts."""


def type_into(s, app, window, text):
    s.wait_for_editor(app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+End")
    s.type_text(window, text)


def visible_windows(s, app):
    out = s.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.pid), "--name", "", check=False)
    return {int(line) for line in out.split()}


def choose(s, app, shown, *keys):
    """Opens the title bar's workspace menu and picks an entry with the keyboard ("Down": the
    first workspace not shown; "Up", "Up": "Новая рабочая область…")."""
    before = visible_windows(s, app)
    s.click_accessible(app, "Рабочие пространства · " + shown)
    s.wait_until(lambda: visible_windows(s, app) - before, "the workspace menu open")
    s.xdotool("key", "--delay", "60", *keys, "Return")


def scenario(s):
    a = str(s.write_file("a.txt", "alpha\n"))
    b = str(s.write_file("b.txt", "beta\n"))
    app = s.start_app(a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    type_into(s, app, window, "one")
    second = s.start_app(b)
    s.check_equal(second.wait_exit(), 0, "exit code of the second start")
    s.wait_for_window("b.txt — Velkaris", app)
    type_into(s, app, window, "two")

    choose(s, app, "По умолчанию", "Up", "Up")
    dialog = s.wait_for_window("Новая рабочая область — Velkaris", app)
    s.type_text(dialog, "Второе")
    s.click_accessible(app, "Создать")

    s.wait_for_window("Переключить рабочее пространство? — Velkaris", app)
    texts = [name for name in s.accessible_names(app) if "несохранённые изменения" in name]
    s.check(any("(2)" in text for text in texts), f"the question counts two files: {texts}")
    s.click_accessible(app, "Оставить черновики")
    s.wait_for_accessible(app, "Рабочие пространства · Второе")
    s.check_equal(open(a, encoding="utf-8").read(), "alpha\n", "a.txt on disk")
    s.check_equal(open(b, encoding="utf-8").read(), "beta\n", "b.txt on disk")

    choose(s, app, "Второе", "Down")
    s.wait_for_accessible(app, "Рабочие пространства · По умолчанию")
    s.wait_for_window("b.txt — Velkaris", app)

    s.close_window(window)
    s.check_equal(app.wait_exit(), 0, "exit code after closing")
    s.check_quiet(app)
    checkpoint = s.checkpoint()
    s.check(checkpoint is not None, "a checkpoint exists")
    by_path = {tab.get("path"): tab for tab in checkpoint["tabs"]}
    s.check_equal(checkpoint["drafts"].get(by_path[a]["id"]), "alpha\none", "the draft of a.txt")
    s.check_equal(checkpoint["drafts"].get(by_path[b]["id"]), "beta\ntwo", "the draft of b.txt")
