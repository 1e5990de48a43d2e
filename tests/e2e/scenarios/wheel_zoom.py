"""Ctrl and the mouse wheel over a document zoom its text one step per notch and store the size
in settings.json (13 after one notch up from 12, 11 after two down); Ctrl+Shift and the wheel
only scroll."""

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


def scenario(s):
    text = "".join(f"line {i}\n" for i in range(1, 400))
    app = s.start_app(s.write_file("a.txt", text))
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    x, y = width // 2, height // 2

    ctrl_wheel(s, window, 4, x, y)
    s.wait_until(lambda: settings(s).get("font_size") == 13, "the size after one notch up",
                 detail=lambda: settings(s))
    ctrl_wheel(s, window, 5, x, y)
    ctrl_wheel(s, window, 5, x, y)
    s.wait_until(lambda: settings(s).get("font_size") == 11, "the size after two notches down",
                 detail=lambda: settings(s))
    ctrl_wheel(s, window, 4, x, y, modifiers="ctrl+shift")
    ctrl_wheel(s, window, 4, x, y, modifiers="ctrl+shift")
    # Had those zoomed, one more Ctrl+wheel notch would not end at 12.
    ctrl_wheel(s, window, 4, x, y)
    s.wait_until(lambda: settings(s).get("font_size") == 12, "the size after one more notch up",
                 detail=lambda: settings(s))
    s.check_quiet(app)
