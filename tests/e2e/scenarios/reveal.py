""""Показать в файловом менеджере" in a tab's menu asks the desktop's file manager, over the
session bus, to show the tab's file selected: one ShowItems call with the file's URI, and
nothing on standard error."""

# The first tab's header, from the window's top-left corner: below the 1-pixel frame and the
# 36-pixel title bar, inside the strip.
TAB_HEADER = (40, 55)


def scenario(s):
    calls = s.start_file_manager()
    path = s.write_file("a b.txt", "alpha\n")
    app = s.start_app(path)
    window = s.wait_for_window("a b.txt — Velkaris", app)
    s.wait_for_accessible(app, "a b.txt")

    def shown_windows():
        return set(s.xdotool("search", "--onlyvisible", "--pid", str(app.pid), check=False).split())

    before = shown_windows()
    s.click(window, *TAB_HEADER, button=3)
    s.wait_until(lambda: shown_windows() - before, "the tab's menu to open")
    # The menu holds the keyboard while it is open: the colour, close, batch-close and pin
    # entries come first, then renaming and the reveal. Keys go to it as they are, without
    # activating the main window.
    s.xdotool("key", "--delay", "60", *["Down"] * 6, "Return")

    uri = path.as_uri()
    s.wait_for_file(calls, contains=uri)
    s.check_equal(calls.read_text(encoding="utf-8").splitlines(), [uri], "calls of the file manager")
    s.check(app.running(), f"the program ended: {app.describe()}")
    s.check_quiet(app)
