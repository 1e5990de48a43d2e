"""A file rewritten by another program through a staged copy and a rename, as editors and
formatters save: the clean tab takes each new text in place and stays clean, its editor keeps
the keyboard focus and stays wired to the file, so a typed letter marks the tab unsaved and
Ctrl+S writes it over the newest text."""

import os

SAVED = "Сохранено · "


def text_with(changed):
    """Two hundred lines, enough to fill the view; `changed` maps line numbers to new words of
    the same length, so only those lines differ between versions."""
    lines = []
    for number in range(200):
        word = changed.get(number, "watched")
        lines.append(f"line {number:03d} of the {word} file")
    return "\n".join(lines) + "\n"


def scenario(s):
    a = str(s.write_file("a.txt", text_with({})))
    app = s.start_app(a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)  # into the editor
    s.key(window, "ctrl+Home")

    def rewrite(text):
        staged = a + ".new"
        with open(staged, "w", encoding="utf-8") as out:
            out.write(text)
        os.rename(staged, a)

    def shown(text):
        def check():
            s.key(window, "ctrl+a", "ctrl+c")
            return s.clipboard_text() == text
        return check

    # A visible line and one further down change, then another; each comes in by itself.
    for changed in ({0: "renamed", 120: "renamed"}, {0: "renamed", 120: "renamed", 5: "again!!"}):
        text = text_with(changed)
        rewrite(text)
        s.wait_until(shown(text), "the rewritten text in the tab", detail=lambda: repr((s.clipboard_text() or "")[:80]))
        s.check("a.txt, изменено" not in s.accessible_names(app), "the tab is still clean")

    # The same editor still has the keyboard and the file: a letter marks the tab, Ctrl+S
    # writes it over the newest text.
    s.key(window, "ctrl+Home")
    s.type_text(window, "x")
    s.wait_for_accessible(app, "a.txt, изменено")
    s.key(window, "ctrl+s")
    s.wait_for_accessible(app, SAVED + a)
    s.check_equal(open(a, encoding="utf-8").read(), "x" + text, "the saved file")
    s.check_quiet(app)
