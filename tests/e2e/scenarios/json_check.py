"""The background JSON check: a .json file with a missing comma shows "Ошибка JSON · строка 1,
столбец N" above the editor shortly after it opens (the check waits 270 ms after the last
change); fixing the text hides the bar and it stays hidden."""

import re
import time

BAR = re.compile(r"Ошибка JSON · строка 1, столбец \d+")


def scenario(s):
    x = s.write_file("x.json", '{"a":1 "b":2}')
    started = time.monotonic()
    app = s.start_app(x)
    window = s.wait_for_window("x.json — Velkaris", app)

    def bar():
        return [n["name"] for n in s.accessible_tree(app) if n["showing"] and BAR.fullmatch(n["name"])]

    shown = s.wait_until(bar, "the JSON error bar", detail=lambda: s.accessible_names(app)[:60])
    s.check_equal(shown, ["Ошибка JSON · строка 1, столбец 8"], "the bar's text")
    s.check(time.monotonic() - started < 10, "the bar showed soon after the start")
    s.wait_for_accessible(app, "Перейти к ошибке", role="push button")
    s.wait_for_accessible(app, "Отключить проверку", role="push button")

    # Fix it: the comma before "b".
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+End", *["Left"] * 6)
    s.type_text(window, ",")
    s.wait_until(lambda: not bar(), "the bar to hide after the fix")
    time.sleep(0.8)  # longer than the check's delay: no later check brings it back
    s.check_equal(bar(), [], "the bar after the check of the fixed text")
    s.check_quiet(app)
