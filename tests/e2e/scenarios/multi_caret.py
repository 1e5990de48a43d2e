"""Several carets in an editor tab: Ctrl+D selects three occurrences of a word, Ctrl+Alt+Down
adds five carets below them, typing reaches all eight ranges at once, and one Ctrl+Z takes
the whole edit back. The text is read through the clipboard (Ctrl+C, Ctrl+A)."""

TEXT = ("name = alpha\nname = beta\nname = gamma\n"
        "  value 1\n  value 2\n  value 3\n  value 4\n  value 5\n  value 6\n")


def scenario(s):
    app = s.start_app(s.write_file("carets.txt", TEXT))
    window = s.wait_for_window("carets.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)  # into the editor
    s.key(window, "ctrl+Home")

    def copied(expected, what):
        s.key(window, "ctrl+c")
        s.wait_until(lambda: s.clipboard_text() == expected, what, detail=lambda: f"clipboard {s.clipboard_text()!r}")

    s.key(window, "ctrl+d", "ctrl+d", "ctrl+d")
    copied("name\nname\nname", "three occurrences of 'name' selected")
    s.key(window, *["ctrl+alt+Down"] * 5)
    copied("name\nname\nname" + "\n" * 5, "three selections and five carets")

    s.type_text(window, "Z")
    edited = TEXT.replace("name", "Z")
    for n in range(1, 6):
        edited = edited.replace(f"  value {n}", f"  vaZlue {n}")
    s.key(window, "ctrl+a")
    copied(edited, "the letter typed at every caret")

    s.key(window, "ctrl+z", "ctrl+a")
    copied(TEXT, "one undo restores the text")
    s.check_quiet(app)
