"""The "Тема" menu is the last menu of the title bar and stores each choice at once in
settings.json: "Неон" stores the theme "neon", "Шрифт" → "JetBrains Mono" stores the font key
"jetbrains_mono", and "Плавный курсор" switches the smooth caret off."""

import json


def settings(s):
    found = sorted(s.profile.glob("**/settings.json"))
    if not found:
        return {}
    try:
        return json.loads(found[0].read_text(encoding="utf-8-sig"))
    except ValueError:
        return {}


def open_menu(s, app):
    s.click_accessible(app, "Тема")
    s.wait_for_accessible(app, "Плавный курсор")


def scenario(s):
    app = s.start_app(s.write_file("a.txt", "alpha\n"))
    window = s.wait_for_window("a.txt — Velkaris", app)

    open_menu(s, app)
    s.click_accessible(app, "Неон")
    s.wait_until(lambda: settings(s).get("theme") == "neon", "the theme stored",
                 detail=lambda: settings(s))

    open_menu(s, app)
    s.click_accessible(app, "Шрифт")
    s.click_accessible(app, "JetBrains Mono")
    s.wait_until(lambda: settings(s).get("editor_font") == "jetbrains_mono", "the font stored",
                 detail=lambda: settings(s))

    open_menu(s, app)
    s.check(settings(s).get("smooth_caret", True) is True, "the smooth caret is on at first")
    s.click_accessible(app, "Плавный курсор")
    s.wait_until(lambda: settings(s).get("smooth_caret") is False, "the smooth caret switched off",
                 detail=lambda: settings(s))
    s.key(window, "Escape")
    s.check_quiet(app)
