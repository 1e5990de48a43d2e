"""Everything comes back after a kill: two files and a new untitled tab holding "hello",
a checkpoint holding all three, `kill -9`, start again. The "hello" tab is back, selected and unsaved;
the two file tabs are deferred ("◷", "Загрузится при выборе") until one is selected, which
then loads its file."""

import os
import signal

DEFERRED = "Загрузится при выборе"


def shown_names(s, app, name):
    return [item for item in s.accessible_tree(app) if item["name"] == name and item["showing"]]


def scenario(s):
    a = str(s.write_file("a.txt", "alpha\n"))
    b = str(s.write_file("b.txt", "bravo\n"))
    app = s.start_app(a, b)
    window = s.wait_for_window("b.txt — Velkaris", app)
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, "hello")
    s.wait_for_window("hello — Velkaris", app)

    def saved():
        checkpoint = s.checkpoint() or {}
        paths = sorted(tab.get("path") or "" for tab in checkpoint.get("tabs") or [])
        return paths, sorted(checkpoint.get("drafts", {}).values(), key=str)

    s.wait_until(lambda: saved() == (["", a, b], ["hello"]), "a checkpoint of both files and the draft", timeout=20,
                 detail=lambda: repr(saved()))
    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")

    again = s.start_app()
    window = s.wait_for_window("hello — Velkaris", again)
    s.wait_for_accessible(again, "hello, изменено")
    s.wait_until(lambda: len(shown_names(s, again, DEFERRED)) == 2, "both file tabs deferred",
                 detail=lambda: repr(s.accessible_tree(again)))

    s.click_accessible(again, "a.txt")
    s.wait_for_window("a.txt — Velkaris", again)
    s.wait_until(lambda: len(shown_names(s, again, DEFERRED)) == 1, "a.txt loaded, b.txt still deferred",
                 detail=lambda: repr(s.accessible_tree(again)))
    s.check_quiet(again)
