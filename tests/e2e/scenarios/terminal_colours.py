"""A terminal tab (Ctrl+`) runs the user's shell: `ls --color=always /` shows the folder's
names without a single escape character, and the typed command is echoed once."""

from velkaris_e2e import start_terminal


def output_text(s, window, app):
    # The output area's text, read as the user would: select it all and copy it.
    s.click_accessible(app, "Вывод терминала")
    s.key(window, "ctrl+a", "ctrl+c")
    return s.clipboard_text() or ""


def scenario(s):
    app, window = start_terminal(s)
    s.wait_for_accessible(app, "Оболочка")
    s.type_text(window, 'ls --color=always /; echo "listed-$((6*7))"')
    s.key(window, "Return")
    text = ""

    def listed():
        nonlocal text
        text = output_text(s, window, app)
        return "listed-42" in text

    s.wait_until(listed, "the listing and its end marker in the output", detail=lambda: repr(text[-400:]))
    s.check("\x1b" not in text, f"no escape character in the output: {text!r}")
    for name in ("usr", "etc", "tmp"):
        s.check(name in text.split(), f"{name!r} listed: {text!r}")
    s.check_equal(text.count('ls --color=always /; echo "listed-$((6*7))"'), 1, "echoes of the command")
    s.check_quiet(app)
