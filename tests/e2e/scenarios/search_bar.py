"""Searching an editor tab from the window's search panel: Ctrl+F opens it with the box
focused, typing a pattern counts the matches ("Найдено 3") and selects the first, F3 selects
the next, Escape gives the keyboard back to the editor with the match selected (typing
replaces it). With a catastrophic regular expression in the box the editor still takes
typing and the panel reports that the results are incomplete (the search ran out of
time)."""

TEXT = "alpha beta\nbravo beta\ngamma\nbeta end\n" + ("a" * 48 + "b\n") * 20


def scenario(s):
    app = s.start_app(s.write_file("search.txt", TEXT))
    window = s.wait_for_window("search.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 3, height // 3)  # into the editor
    s.key(window, "ctrl+Home")

    s.key(window, "ctrl+f")
    s.wait_for_accessible(app, "Найти в тексте")
    s.type_text(window, "beta")
    s.wait_for_accessible(app, "Найдено 3", role="label")
    s.key(window, "F3")
    s.key(window, "Escape")
    s.type_text(window, "X")

    def copied(expected, what, timeout=15):
        s.key(window, "ctrl+a", "ctrl+c")
        s.wait_until(lambda: s.clipboard_text() == expected, what, timeout=timeout,
                     detail=lambda: f"clipboard {s.clipboard_text()!r}")

    edited = TEXT.replace("bravo beta", "bravo X")
    copied(edited, "the second match replaced by what was typed after Escape")

    # A pattern that backtracks without end over every line: the panel stays open under the
    # editor, which takes typing as usual.
    s.key(window, "ctrl+Home", "ctrl+f")
    s.click_accessible(app, "Регулярное выражение", role="check box")
    s.click_accessible(app, "Найти в тексте")
    s.key(window, "ctrl+a")
    s.type_text(window, "(a+)+$")
    s.wait_until(lambda: any(name.endswith("· результаты неполные") for name in s.accessible_names(app, "label")),
                 "the panel's report that the search is incomplete",
                 detail=lambda: f"labels {s.accessible_names(app, 'label')}")
    s.check("Найти в тексте" in s.accessible_names(app), "the panel is still open")
    s.click(window, width // 3, height // 3)
    s.key(window, "ctrl+End")
    s.type_text(window, "typing goes on")
    copied(edited + "typing goes on", "typing while the pattern is highlighted")
    s.check_quiet(app)
