""""Файл" → "Настроить открытие файлов в Linux…" opens the dialog with the registered choice
ticked; a changed choice is registered for the running copy and made the default of the
ticked types in the user's mimeapps.list, unticked types keeping their handler, and the
status line says to confirm in the system's settings. "Отмена" changes nothing."""

import re

DIALOG = re.compile("Открытие файлов в Linux( — Velkaris)?")


def menu_dialog(s, app):
    s.click_accessible(app, "Файл")
    s.click_accessible(app, "Настроить открытие файлов в Linux…")
    return s.wait_for_window(DIALOG, app)


def scenario(s):
    config = s.home / ".config"
    config.mkdir(parents=True, exist_ok=True)
    # Another program is the default for plain text; the dialog must not take that away.
    (config / "mimeapps.list").write_text("[Default Applications]\ntext/plain=other.desktop;\n")
    app = s.start_app()
    s.wait_for_window("Velkaris", app)

    # Cancelled: nothing written.
    menu_dialog(s, app)
    s.click_accessible(app, ".md", role="check box")
    s.click_accessible(app, "Отмена", role="push button")
    s.wait_until(lambda: not [w for w in s.windows(app) if DIALOG.fullmatch(s.window_title(w) or "")],
                 "the dialog to close")
    s.check("text/markdown" not in (config / "mimeapps.list").read_text(), "a cancelled choice was written")

    # ".txt" off, ".md" on, saved.
    menu_dialog(s, app)
    s.click_accessible(app, ".txt", role="check box")
    s.click_accessible(app, ".md", role="check box")
    s.click_accessible(app, "Сохранить и открыть параметры", role="push button")
    s.wait_for_accessible(app, "Выберите приложение по умолчанию в параметрах системы.")
    entry = s.wait_for_file(s.home / ".local/share/applications/velkaris.desktop").decode()
    choice = re.search(r"^X-Velkaris-FileAssociations=(.*)$", entry, re.M)
    s.check(choice is not None, "the desktop entry keeps no choice")
    s.check_equal(sorted(choice.group(1).strip().strip(";").split(";")), sorted([".log", ".json", ".xml", ".md"]),
                  "the stored choice")
    listing = (config / "mimeapps.list").read_text()
    defaults = listing.split("[Default Applications]")[1].split("\n[")[0]
    s.check("text/markdown=velkaris.desktop;" in defaults, f"markdown is not ours by default:\n{listing}")
    s.check("application/json=velkaris.desktop;" in defaults, f"json is not ours by default:\n{listing}")
    s.check("text/plain=other.desktop;" in defaults, f"the unticked type lost its handler:\n{listing}")
    s.check_quiet(app)
