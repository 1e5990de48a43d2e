"""When the shell of a terminal tab exits by itself, the tab says so with the exit code and
takes no more input."""

from velkaris_e2e import start_terminal


def scenario(s):
    app, window = start_terminal(s)
    s.type_text(window, "exit 3")
    s.key(window, "Return")
    text = ""

    def ended():
        nonlocal text
        s.click_accessible(app, "Вывод терминала")
        s.key(window, "ctrl+a", "ctrl+c")
        text = s.clipboard_text() or ""
        return "[Терминал] Сеанс завершён · код 3" in text

    s.wait_until(ended, "the notice of the shell's end", detail=lambda: repr(text[-300:]))
    s.check_quiet(app)
