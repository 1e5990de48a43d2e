"""The window's search panel: Ctrl+F and typing "foo" in a file with 120 of them reports
"Найдено 120"; "(" with regular expressions on shows the expression's error; "Заменить все"
with "bar" reports "Заменено 120", the saved file holds the replacements and one Ctrl+Z
brings the text back; F3 on the last match wraps to the first; "Все вкладки" lists the
matches of all three open files, opening a listed match of another file selects that tab,
and replacing all there changes only that file."""

A_TEXT = "foo\n" * 120
B_TEXT = "one foo b\n"
C_TEXT = "c foo\n"


def scenario(s):
    b = s.write_file("b.txt", B_TEXT)
    c = s.write_file("c.txt", C_TEXT)
    a = s.write_file("a.txt", A_TEXT)
    app = s.start_app(b, c, a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 3, height // 3)  # into the editor

    def status(text):
        s.wait_for_accessible(app, text, role="label")

    def read(path):
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()

    def saved(path, expected, what):
        s.wait_until(lambda: read(path) == expected, what, detail=lambda: f"file {read(path)[:60]!r}…")

    s.key(window, "ctrl+f")
    s.wait_for_accessible(app, "Найти в тексте")
    s.type_text(window, "foo")
    status("Найдено 120")
    s.check(len([n for n in s.accessible_names(app, "list item") if n.startswith("a.txt · ")]) == 100,
            "the list holds the first 100 matches")

    # An expression that does not compile says why, and lists nothing.
    s.click_accessible(app, "Регулярное выражение", role="check box")
    s.key(window, "ctrl+a")
    s.type_text(window, "(")
    s.wait_until(lambda: any(n.startswith("Ошибка в регулярном выражении") for n in s.accessible_names(app, "label")),
                 "the expression's error in the panel", detail=lambda: f"labels {s.accessible_names(app, 'label')}")
    s.click_accessible(app, "Регулярное выражение", role="check box")
    s.key(window, "ctrl+a")
    s.type_text(window, "foo")
    status("Найдено 120")

    # Replace all in one step, saved, then undone at once.
    s.key(window, "ctrl+h")
    s.click_accessible(app, "Заменить на")
    s.type_text(window, "bar")
    s.click_accessible(app, "Заменить все", role="push button")
    status("Заменено 120")
    s.click(window, width // 3, height // 3)
    s.key(window, "ctrl+s")
    saved(a, "bar\n" * 120, "the replacements saved")
    s.key(window, "ctrl+z", "ctrl+s")
    saved(a, A_TEXT, "one undo step brought every match back")

    # F3 from after the last match wraps to the first; typing replaces the selected match.
    s.key(window, "ctrl+End", "F3")
    s.type_text(window, "Z")
    s.key(window, "ctrl+s")
    saved(a, "Z\n" + "foo\n" * 119, "F3 wrapped to the first match")

    # Every tab: the matches of all three files are listed; one of another file opens there.
    s.click_accessible(app, "Искать во всех вкладках", role="check box")
    s.wait_for_accessible(app, "b.txt · 1: one foo b", role="list item")
    s.wait_for_accessible(app, "c.txt · 1: c foo", role="list item")
    s.click_accessible(app, "b.txt · 1: one foo b", role="list item")
    s.wait_for_window("b.txt — Velkaris", app)
    s.click_accessible(app, "Заменить все", role="push button")
    status("Заменено 1")
    s.key(window, "ctrl+s")
    saved(b, "one bar b\n", "the other file replaced and saved")
    s.check_equal(read(c), C_TEXT, "the third file untouched")
    s.check_quiet(app)
