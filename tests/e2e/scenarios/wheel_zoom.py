"""Ctrl and the mouse wheel over a document zoom its text one step per notch and store the size
in settings.json (13 after one notch up from 12, 11 after two down); with "Перенос строк" off,
Ctrl+Shift and the wheel scroll the long lines sideways (the horizontal scroll bar's value
grows, the vertical one stays at the top) and do not zoom."""

import json


def settings(s):
    found = sorted(s.profile.glob("**/settings.json"))
    if not found:
        return {}
    try:
        return json.loads(found[0].read_text(encoding="utf-8-sig"))
    except ValueError:
        return {}


def ctrl_wheel(s, window, button, x, y, modifiers="ctrl"):
    s.xdotool("windowactivate", "--sync", str(window.id))
    s.xdotool("mousemove", "--window", str(window.id), str(x), str(y))
    s.xdotool("keydown", modifiers, "click", str(button), "keyup", modifiers)


def bar(s, app, orientation):
    """The shown scroll bar of that orientation (the editor's: the window has no other), or None."""
    bars = [b for b in s.scroll_bars(app) if b["orientation"] == orientation]
    return bars[0] if bars else None


def scenario(s):
    text = "".join(f"line {i} " + "wide " * 100 + "\n" for i in range(1, 400))
    app = s.start_app(s.write_file("a.txt", text))
    window = s.wait_for_window("a.txt — Velkaris", app)
    s.wait_for_editor(app)
    _, _, width, height = window.geometry()
    x, y = width // 2, height // 2

    ctrl_wheel(s, window, 4, x, y)
    s.wait_until(lambda: settings(s).get("font_size") == 13, "the size after one notch up",
                 detail=lambda: settings(s))
    ctrl_wheel(s, window, 5, x, y)
    ctrl_wheel(s, window, 5, x, y)
    s.wait_until(lambda: settings(s).get("font_size") == 11, "the size after two notches down",
                 detail=lambda: settings(s))

    # Unwrapped, the lines are wider than the view: a horizontal scroll bar at its start.
    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Редактор и просмотр")
    s.click_accessible(app, "Перенос строк")
    s.wait_until(lambda: settings(s).get("word_wrap") is False, "wrapping off in the settings",
                 detail=lambda: settings(s))
    s.wait_until(lambda: (bar(s, app, "horizontal") or {}).get("maximum", 0) > 0, "a horizontal scroll bar",
                 detail=lambda: repr(s.scroll_bars(app)))
    s.check_equal(bar(s, app, "horizontal")["value"], 0.0, "the horizontal scroll position before")
    s.check_equal((bar(s, app, "vertical") or {}).get("value"), 0.0, "the vertical scroll position before")

    ctrl_wheel(s, window, 5, x, y, modifiers="ctrl+shift")
    ctrl_wheel(s, window, 5, x, y, modifiers="ctrl+shift")
    s.wait_until(lambda: bar(s, app, "horizontal")["value"] > 0, "Ctrl+Shift+wheel to scroll sideways",
                 detail=lambda: repr(s.scroll_bars(app)))
    # Had those two notches zoomed (down to 9), one more Ctrl+wheel notch up would not end at 12.
    ctrl_wheel(s, window, 4, x, y)
    s.wait_until(lambda: settings(s).get("font_size") == 12, "the size after one more notch up",
                 detail=lambda: settings(s))
    # That notch came after both sideways ones: neither scrolled down (a zoom keeps the top).
    s.check_equal(bar(s, app, "vertical")["value"], 0.0, "the vertical scroll position after Ctrl+Shift+wheel")
    s.check_quiet(app)
