"""The editor's clipboard and view add-ons from outside: Ctrl+X without a selection cuts the
caret's line with CR LF onto the system clipboard, Ctrl+V pastes it back with LF, pasting the
selected text over itself makes no undo step, the text has the viewport scroll bar beside it,
and dragging a selection below the editor scrolls on until the button is released."""

LINES = [f"line {n:03}" for n in range(1, 201)]
TEXT = "\n".join(LINES) + "\n"


def scenario(s):
    app = s.start_app(s.write_file("clip.txt", TEXT))
    window = s.wait_for_window("clip.txt — Velkaris", app)
    s.wait_for_accessible(app, "Вертикальная прокрутка", role="scroll bar")
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)  # into the editor
    s.key(window, "ctrl+Home")

    def clipboard_is(expected, what):
        s.wait_until(lambda: s.clipboard_text() == expected, what, detail=lambda: f"clipboard {s.clipboard_text()!r}")

    def text_is(expected, what):
        s.key(window, "ctrl+a", "ctrl+c")
        clipboard_is(expected, what)
        s.key(window, "ctrl+Home")

    # Cut the first line: LF on the clipboard, the line gone from the text.
    s.key(window, "ctrl+x")
    clipboard_is("line 001\n", "the cut line with LF")
    text_is("\n".join(LINES[1:]) + "\n", "the first line cut")

    # Paste it back at the top: the text pastes with LF.
    s.key(window, "ctrl+x", "ctrl+v", "ctrl+v")
    s.key(window, "ctrl+a", "ctrl+c")
    clipboard_is("line 002\nline 002\n" + "\n".join(LINES[2:]) + "\n", "the cut line pasted twice")
    # The whole text is selected and on the clipboard: pasting it over itself changes
    # nothing and adds no undo step, so one Ctrl+Z takes back the second paste.
    s.key(window, "ctrl+v", "ctrl+z")
    text_is("line 002\n" + "\n".join(LINES[2:]) + "\n", "the same-text paste left no undo step")

    # Drag from the first line to below the editor: the view scrolls on while the button
    # is held, and the selection follows to lines far below the first page.
    x, y, width, height = window.geometry()
    s.activate(window)
    s.xdotool("mousemove", "--window", str(window.id), str(width // 2), "120")
    s.xdotool("mousedown", "1")
    s.xdotool("mousemove", "--window", str(window.id), str(width // 2), str(height - 8))
    s.xdotool("mousemove", "--window", str(window.id), str(width // 2), str(height + 30))

    def selected_far():
        # Plain xdotool: clearing the modifiers would release the held button too.
        s.xdotool("key", "ctrl+c")
        text = s.clipboard_text() or ""
        return "line 150" in text

    try:
        s.wait_until(selected_far, "the drag selection to reach line 150", detail=lambda: f"clipboard tail "
                     f"{(s.clipboard_text() or '')[-40:]!r}")
    finally:
        s.xdotool("mouseup", "1")
    s.check_quiet(app)
