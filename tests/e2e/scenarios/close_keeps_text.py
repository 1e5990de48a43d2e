"""Closing the window with unsaved text in two tabs asks nothing: the program ends with exit
code 0 and the latest checkpoint lists both tabs as open, each with a draft holding its text."""


def type_into(s, app, window, text):
    s.wait_for_editor(app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+End")
    s.type_text(window, text)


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

    s.close_window(window)
    s.check_equal(app.wait_exit(), 0, "exit code after closing with unsaved text")
    s.check_quiet(app)

    checkpoint = s.checkpoint()
    s.check(checkpoint is not None, "a checkpoint exists")
    by_path = {tab.get("path"): tab for tab in checkpoint["tabs"]}
    s.check_equal(sorted(by_path), sorted([a, b]), "the open tabs of the checkpoint")
    s.check_equal(checkpoint["drafts"].get(by_path[a]["id"]), "alpha\none", "the draft of a.txt")
    s.check_equal(checkpoint["drafts"].get(by_path[b]["id"]), "beta\ntwo", "the draft of b.txt")
