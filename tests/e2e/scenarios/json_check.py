"""The background JSON check: a .json file with two missing commas shows "Ошибка JSON · строка 1,
столбец 8" above the editor once it opens (the check waits 270 ms after the last change);
fixing the first comma hides the bar until the check of the edited text shows the second
error ("столбец 15"); fixing that one too hides the bar and it stays hidden."""

import re
import time

BAR = re.compile(r"Ошибка JSON · строка 1, столбец \d+")


def scenario(s):
    x = s.write_file("x.json", '{"a":1 "b":2 "c":3}')
    app = s.start_app(x)
    window = s.wait_for_window("x.json — Velkaris", app)
    s.wait_for_editor(app)

    def bar():
        return [n["name"] for n in s.accessible_tree(app) if n["showing"] and BAR.fullmatch(n["name"])]

    def wait_bar(text, what):
        s.wait_until(lambda: bar() == [text], what, detail=lambda: f"bars {bar()!r}")

    wait_bar("Ошибка JSON · строка 1, столбец 8", "the bar of the first error")
    s.wait_for_accessible(app, "Перейти к ошибке", role="push button")
    s.wait_for_accessible(app, "Отключить проверку", role="push button")

    # The comma before "b": only a check of the edited text can name the error at "c".
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+End", *["Left"] * 12)
    typed = time.monotonic()
    s.type_text(window, ",")
    wait_bar("Ошибка JSON · строка 1, столбец 15", "the bar of the second error after the first fix")
    # How long a check of an edit took to show here, under this machine's load: the yardstick
    # for the absence below, not a limit.
    check_took = time.monotonic() - typed

    # The comma before "c": the text is valid.
    s.key(window, "ctrl+End", *["Left"] * 6)
    s.type_text(window, ",")
    s.wait_until(lambda: not bar(), "the bar to hide after the second fix", detail=lambda: f"bars {bar()!r}")
    # An absence: a check of the fixed text that wrongly found an error would bring the bar
    # back as soon as a check of an edit shows here, which the first fix just measured; twice
    # that (a second at least) passes without it.
    time.sleep(max(1.0, 2 * check_took))  # an absence: no check brings the bar back
    s.check_equal(bar(), [], "the bar after the check of the fixed text")
    s.key(window, "ctrl+a", "ctrl+c")
    s.wait_until(lambda: s.clipboard_text() == '{"a":1 ,"b":2 ,"c":3}', "the fixed text in the editor",
                 detail=lambda: repr(s.clipboard_text()))
    s.check_quiet(app)
