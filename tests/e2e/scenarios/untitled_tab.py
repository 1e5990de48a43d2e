"""A new untitled tab (Ctrl+N) is named after the beginning of its first line: typing
"hello world" gives the header and caption "hello worl" and the status "Изменено · Без
имени", its lines breaking with LF. Closing it (Ctrl+W) asks nothing: its text goes to the
closed-tab history. A new tab saved (Ctrl+S) writes its typed lines with LF breaks."""


def scenario(s):
    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.wait_for_accessible(app, "Сохранено · Без имени")
    s.type_text(window, "hello world")
    s.wait_for_window("hello worl — Velkaris", app)
    s.wait_for_accessible(app, "hello worl, изменено")
    s.wait_for_accessible(app, "Изменено · Без имени")
    s.wait_for_accessible(app, "Строка 1 · Выделено 0 симв. · Стлб. 12 · UTF-8 · Lf")

    s.key(window, "ctrl+w")
    s.wait_until(lambda: s.window_title(window) == "Velkaris", "the caption without a tab",
                 detail=lambda: s.window_title(window))
    s.check(not s.windows(app, "Закрыть без сохранения"), "no question for an untitled text")
    s.check("hello worl, изменено" not in s.accessible_names(app), "the tab is gone")

    # A new empty tab closes without a question.
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.key(window, "ctrl+w")
    s.wait_until(lambda: s.window_title(window) == "Velkaris", "the empty tab to close",
                 detail=lambda: s.window_title(window))
    s.check(not s.windows(app, "Закрыть без сохранения"), "no question for an empty tab")

    # Two typed lines saved from a new tab: LF breaks, no CR anywhere.
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, "first")
    s.key(window, "Return")
    s.type_text(window, "second")
    s.wait_for_accessible(app, "Строка 2 · Выделено 0 симв. · Стлб. 7 · UTF-8 · Lf")
    s.key(window, "ctrl+s")
    dialog = s.wait_for_window("Сохранить документ — Velkaris", app)
    target = s.files / "typed.txt"
    # The name box holds a suggested name: the typed path replaces it.
    s.key(dialog, "ctrl+a")
    s.type_text(dialog, str(target))
    s.key(dialog, "Return")
    s.wait_for_window("typed.txt — Velkaris", app)
    s.check_equal(s.wait_for_file(target, contains=b"second"), b"first\nsecond", "the saved bytes")
    s.check_quiet(app)
