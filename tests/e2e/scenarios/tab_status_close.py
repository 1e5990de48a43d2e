"""The active tab's texts and closing a tab with unsaved text. A UTF-8 file with CR LF breaks
shows its name in the caption, "Сохранено · <path>" and the caret line in the status line;
typing marks the tab changed ("Изменено · …", the header's name gains ", изменено");
closing it asks "Закрыть без сохранения?", where Escape and Enter both keep the tab open and
editable, and "Закрыть" closes it without touching the file."""

QUESTION = "Закрыть без сохранения? — Velkaris"


def scenario(s):
    a = str(s.write_file("a.txt", b"alpha\r\nbeta\r\n"))
    app = s.start_app(a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    s.wait_for_accessible(app, "Сохранено · " + a)
    s.wait_for_accessible(app, "Строка 1 · Выделено 0 симв. · Стлб. 1 · UTF-8 · CrLf")

    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)  # into the editor
    s.key(window, "ctrl+Home")
    s.type_text(window, "x")
    s.wait_for_accessible(app, "Изменено · " + a)
    s.wait_for_accessible(app, "a.txt, изменено")
    s.wait_for_accessible(app, "Строка 1 · Выделено 0 симв. · Стлб. 2 · UTF-8 · CrLf")

    def ask():
        s.key(window, "ctrl+w")
        question = s.wait_for_window(QUESTION, app)
        s.wait_for_accessible(app, "Вкладка «a.txt» содержит несохранённый текст.")
        return question

    for answer in ("Escape", "Return"):
        question = ask()
        s.key(question, answer)
        s.wait_until(lambda: question not in s.windows(app), f"the question to close after {answer}")
        s.check_equal(s.window_title(window), "a.txt — Velkaris", f"caption after {answer}")
        # Still editable: typing goes on where it was.
        s.type_text(window, "y")
        s.wait_for_accessible(app, "Строка 1 · Выделено 0 симв. · Стлб. %d · UTF-8 · CrLf" % (3 if answer == "Escape" else 4))

    question = ask()
    s.key(question, "Tab", "space")  # from "Отмена" to "Закрыть"
    s.wait_until(lambda: question not in s.windows(app), "the question to close after Закрыть")
    s.wait_until(lambda: s.window_title(window) == "Velkaris", "the caption without a tab",
                 detail=lambda: s.window_title(window))
    s.check("a.txt, изменено" not in s.accessible_names(app), "the tab is gone")
    with open(a, "rb") as f:
        s.check_equal(f.read(), b"alpha\r\nbeta\r\n", "the file after closing without saving")
    s.check_quiet(app)
