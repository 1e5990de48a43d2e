""""Инструменты → Терминал → Оболочка" opens a terminal tab titled "Оболочка" whose shell starts
in the folder of the selected tab's file: `pwd` prints it."""


def terminal_text(s, app, window):
    s.click_accessible(app, "Вывод терминала")
    s.key(window, "ctrl+a", "ctrl+c")
    return s.clipboard_text() or ""


def open_shell(s, app):
    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Терминал")
    s.click_accessible(app, "Оболочка")


def scenario(s):
    note = s.write_file("deep/inside/note.txt", "note\n")
    app = s.start_app(note, env={"SHELL": "/bin/sh"})
    window = s.wait_for_window("note.txt — Velkaris", app)
    open_shell(s, app)
    s.wait_for_window("Оболочка — Velkaris", app)
    s.wait_for_accessible(app, "Ввод терминала")
    s.type_text(window, "pwd")
    s.key(window, "Return")
    folder = str(note.parent)
    text = ""

    def printed(expected):
        nonlocal text
        text = terminal_text(s, app, window)
        return any(line.strip() == expected for line in text.splitlines())
    s.wait_until(lambda: printed(folder), f"pwd to print {folder}", detail=lambda: repr(text[-300:]))
    s.check_quiet(app)
