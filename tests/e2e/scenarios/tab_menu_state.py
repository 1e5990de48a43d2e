"""A tab's colour, pin and name chosen from its header menu, by keyboard, survive `kill -9`
and a new start: the checkpoint holds them, the restored header is named "Notes,
закреплено", and the restored run's own checkpoint still holds the colour and the pin."""

import os
import signal

MINT = "#78DCB0"


def tab_of(s, path):
    manifest = s.checkpoint()
    for tab in (manifest or {}).get("tabs") or []:
        if tab.get("path") == path:
            return tab
    return None


def latest_name(s):
    found = sorted(s.profile.glob("*/session/latest.json"))
    return found[0].read_text(encoding="utf-8-sig").strip() if found else None


def open_menu(s, app, name):
    x, y, width, height = s.accessible_extents(app, name)
    s.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "3")
    s.wait_for_menus(app, 1)


def scenario(s):
    a = str(s.write_file("a.txt", "alpha\n"))
    b = str(s.write_file("b.txt", "bravo\n"))
    app = s.start_app(a, b)
    window = s.wait_for_window("b.txt — Velkaris", app)

    # Colour: the first entry opens the colour list; "Мятный" is its fourth colour.
    open_menu(s, app, "a.txt")
    s.key(window, "Down", "Right")
    s.wait_for_menus(app, 2)  # the colour list beside the menu
    s.key(window, "Down", "Down", "Down", "Return")
    s.wait_until(lambda: (tab_of(s, a) or {}).get("tab_color") == MINT, "the colour in the checkpoint",
                 detail=lambda: repr(tab_of(s, a)))

    # Pin: the fourth entry.
    open_menu(s, app, "a.txt")
    s.key(window, "Down", "Down", "Down", "Down", "Return")
    s.wait_for_accessible(app, "a.txt, закреплено")
    s.wait_until(lambda: (tab_of(s, a) or {}).get("is_pinned") is True, "the pin in the checkpoint",
                 detail=lambda: repr(tab_of(s, a)))

    # Rename: the first of the tab's own commands, below the separator.
    open_menu(s, app, "a.txt, закреплено")
    s.key(window, "Down", "Down", "Down", "Down", "Down", "Return")
    prompt = s.wait_for_window("Переименовать вкладку — Velkaris", app)
    s.key(prompt, "ctrl+a")
    # Latin letters: xdotool types letters outside the keyboard map by remapping a key for
    # each, which drops some of them on a loaded machine.
    s.type_text(prompt, "Notes")
    s.key(prompt, "Return")
    s.wait_for_accessible(app, "Notes, закреплено")
    s.wait_until(lambda: (tab_of(s, a) or {}).get("custom_title") == "Notes", "the name in the checkpoint",
                 detail=lambda: repr(tab_of(s, a)))

    before = latest_name(s)
    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")

    again = s.start_app()
    s.wait_for_window("b.txt — Velkaris", again)
    s.wait_for_accessible(again, "Notes, закреплено")
    # The restored run writes its own checkpoint from what it shows.
    s.wait_until(lambda: latest_name(s) != before, "a checkpoint of the new run")
    tab = tab_of(s, a)
    s.check(tab is not None, "a.txt in the new checkpoint")
    s.check_equal((tab.get("tab_color"), tab.get("is_pinned"), tab.get("custom_title")),
                  (MINT, True, "Notes"), "colour, pin and name after the restart")
    s.check_quiet(again)
