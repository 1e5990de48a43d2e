"""The toolkit's own dialogs speak Russian like the rest of the program: the file dialog of
"Открыть…" (Ctrl+O) names its buttons "Открыть" and "Отмена", none of them in English, and
Escape closes it."""


def scenario(s):
    # The dialog lists the working folder; a file in it gives its list a row.
    s.write_file("notes.txt", "alpha\n")
    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.wait_for_home_page(app)
    s.key(window, "ctrl+o")
    dialog = s.wait_for_window("Открыть файлы — Velkaris", app)
    s.wait_for_accessible(app, "Открыть", role="push button", shown=True)
    s.wait_for_accessible(app, "Отмена", role="push button", shown=True)
    shown = [node["name"] for node in s.accessible_tree(app) if node["showing"] and node["role"] == "push button"]
    english = [name for name in shown if name in ("Open", "Cancel", "&Open", "&Cancel")]
    s.check(not english, f"no English buttons in the file dialog: {shown!r}")
    s.key(dialog, "Escape")
    s.wait_window_gone(dialog)
    s.check_quiet(app)
