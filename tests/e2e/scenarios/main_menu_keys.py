"""The main menu works from the keyboard: Alt+И opens "Инструменты", the arrows walk to
"Редактор и просмотр → Масштаб текста → Увеличить" and Return runs it (the text size 13 is
stored). The window's shortcuts: Ctrl+W closes the active tab and Ctrl+Shift+T brings it back,
and Ctrl+0 returns the text to size 12."""

import json


def settings(s):
    found = sorted(s.profile.glob("**/settings.json"))
    if not found:
        return {}
    try:
        return json.loads(found[0].read_text(encoding="utf-8-sig"))
    except ValueError:
        return {}


def scenario(s):
    a = s.write_file("a.txt", "alpha\n")
    b = s.write_file("b.txt", "bravo\n")
    app = s.start_app(a, b)
    window = s.wait_for_window("b.txt — Velkaris", app)
    # The title names b.txt while its tab still loads; the editor taking the focus then could
    # close a menu the keys had just opened.
    s.wait_tabs_loaded(app)
    s.wait_for_editor(app)

    # The access key of "_Инструменты", then the first entry's group, its submenu, and the
    # third entry of "Редактор и просмотр".
    s.key(window, "alt+Cyrillic_i")
    s.wait_for_accessible(app, "Редактор и просмотр", shown=True)
    s.key(window, "Down", "Right")
    s.wait_for_accessible(app, "Масштаб текста", shown=True)
    s.key(window, "Down", "Down", "Right")
    s.wait_for_accessible(app, "Увеличить", shown=True)
    s.key(window, "Return")
    s.wait_until(lambda: settings(s).get("font_size") == 13, "the larger text size stored",
                 detail=lambda: settings(s))

    s.key(window, "ctrl+0")
    s.wait_until(lambda: settings(s).get("font_size") == 12, "the text size back at 12",
                 detail=lambda: settings(s))

    s.key(window, "ctrl+w")
    s.wait_for_window("a.txt — Velkaris", app)
    s.key(window, "ctrl+shift+t")
    s.wait_for_window("b.txt — Velkaris", app)
    s.check_quiet(app)
