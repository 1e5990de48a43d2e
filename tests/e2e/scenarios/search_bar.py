"""The editor's search bar: Ctrl+F opens it with the box focused, typing a pattern counts and
highlights the matches ("3 совпадения"), Enter selects the next match ("1 из 3", "2 из 3"),
Escape gives the keyboard back to the editor with the match selected (typing replaces it).
With a catastrophic regular expression in the box the editor still takes typing at once and
the bar reports that the search ran out of time."""

import time

TEXT = "alpha beta\nbravo beta\ngamma\nbeta end\n" + ("a" * 48 + "b\n") * 20


def scenario(s):
    app = s.start_app(s.write_file("search.txt", TEXT))
    window = s.wait_for_window("search.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 3, height // 2)  # into the editor
    s.key(window, "ctrl+Home")

    s.key(window, "ctrl+f")
    s.wait_for_accessible(app, "Поиск")
    s.wait_for_accessible(app, "Панель поиска")
    s.type_text(window, "beta")
    s.wait_for_accessible(app, "3 совпадения", role="label")
    s.key(window, "Return")
    s.wait_for_accessible(app, "1 из 3", role="label")
    s.key(window, "Return")
    s.wait_for_accessible(app, "2 из 3", role="label")
    s.key(window, "Escape")
    s.type_text(window, "X")

    def copied(expected, what, timeout=15):
        s.key(window, "ctrl+a", "ctrl+c")
        s.wait_until(lambda: s.clipboard_text() == expected, what, timeout=timeout,
                     detail=lambda: f"clipboard {s.clipboard_text()!r}")

    edited = TEXT.replace("bravo beta", "bravo X")
    copied(edited, "the second match replaced by what was typed after Escape")

    # A pattern that backtracks without end over every visible line: the bar stays open
    # over the editor, which takes typing as usual.
    s.key(window, "ctrl+Home", "ctrl+f", "alt+r")
    s.type_text(window, "(a+)+$")
    s.wait_until(lambda: any(name.endswith("(поиск прерван по времени)") for name in s.accessible_names(app, "label")),
                 "the bar's report that the search ran out of time",
                 detail=lambda: f"labels {s.accessible_names(app, 'label')}")
    s.check("Поиск" in s.accessible_names(app), "the bar is still open")
    s.click(window, width // 3, height // 2)
    s.key(window, "ctrl+End")
    started = time.monotonic()
    s.type_text(window, "typing goes on")
    copied(edited + "typing goes on", "typing while the pattern is highlighted", timeout=5)
    s.check(time.monotonic() - started < 10, "typing was not held up by the highlights")
    s.check_quiet(app)
