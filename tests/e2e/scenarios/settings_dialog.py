"""The settings dialog, opened from the keyboard ("Инструменты" → "Настройки…"): a refused
value shows its message and keeps the dialog open with nothing written; a valid one closes it
and lands in the profile's settings.json (with the update choice marked as made). The "Лимиты…"
button of "Версии файла" opens the same dialog, and Escape leaves it without writing."""

import json
import re

DIALOG = re.compile(r"^Настройки( — Velkaris)?$")


def settings_files(s):
    return sorted(s.profile.glob("**/settings.json"))


def dialog_open(s, app):
    return any(DIALOG.match(s.window_title(w) or "") for w in s.windows(app))


def snapshot_bytes(s):
    found = settings_files(s)
    return found[0].read_bytes() if found else None


def stored(s):
    found = settings_files(s)
    if not found:
        return None
    try:
        return json.loads(found[0].read_text(encoding="utf-8-sig"))
    except (OSError, ValueError):
        return None


def scenario(s):
    path = s.write_file("notes.txt", "first\n")
    app = s.start_app(str(path))
    window = s.wait_for_window("notes.txt — Velkaris", app)

    # Alt puts the keyboard on the menu bar's first menu; "Инструменты" is the next one and
    # "Настройки…" its last entry.
    s.key(window, "alt")
    s.key(window, "Right", "Return")
    s.wait_for_accessible(app, "Настройки…", shown=True)
    s.key(window, "Up", "Return")
    dialog = s.wait_for_window(DIALOG, app)
    s.wait_for_accessible(app, "Разделы настроек")
    initial = snapshot_bytes(s)

    # The section list has the focus: four steps down is "Черновики и архив", whose second
    # control is the title length of untitled tabs.
    s.key(dialog, "Down", "Down", "Down", "Down", "Tab", "Tab", "ctrl+a")
    s.type_text(dialog, "201")
    s.key(dialog, "Return")
    s.wait_for_accessible(app, "Введите число символов от 1 до 200.")
    s.check(dialog_open(s, app), "the dialog stays open")
    s.check(snapshot_bytes(s) == initial, "a refused value writes nothing")

    # The refused box has the focus: a valid value saves and closes the dialog.
    s.key(dialog, "ctrl+a")
    s.type_text(dialog, "42")
    s.key(dialog, "Return")
    s.wait_until(lambda: (stored(s) or {}).get("untitled_tab_limit") == 42, "settings.json with the new limit",
                 detail=lambda: repr(stored(s)))
    s.check((stored(s) or {}).get("auto_check_updates_choice_made") is True, f"the update choice: {stored(s)!r}")
    s.wait_until(lambda: not dialog_open(s, app), "the dialog closed")

    # "Версии файла" → "Лимиты…" opens the settings again; Escape leaves them unchanged.
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+End")
    s.type_text(window, "second")
    s.key(window, "ctrl+s")
    s.wait_for_file(path, contains=b"first\nsecond")
    before = settings_files(s)[0].read_bytes()
    for name in ("Инструменты", "История и черновики", "Версии файла…"):
        s.click_accessible(app, name)
    s.wait_for_accessible(app, "Версии файла", role="dialog")
    s.wait_until(lambda: s.accessible_extents(app, "Лимиты…", role="push button") is not None, "the limits button")
    s.click_accessible(app, "Лимиты…", role="push button")
    again = s.wait_for_window(DIALOG, app)
    s.wait_for_accessible(app, "Лимит снимка файла, МиБ")
    s.key(again, "Escape")
    s.wait_until(lambda: not dialog_open(s, app), "the dialog closed again")
    s.check(settings_files(s)[0].read_bytes() == before, "Escape writes nothing")
    s.check_quiet(app)
