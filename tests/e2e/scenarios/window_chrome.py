"""The window's own caption: a double click on the title drag area maximises the window and
the maximise caption button turns into the restore button, and the close caption button ends
the program with exit code 0."""


def scenario(s):
    app = s.start_app(s.write_file("a.txt", "alpha\n"))
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    # Double click on the empty part of the title bar (left of the caption buttons).
    s.click(window, width // 2, 12, count=2)
    s.wait_until(lambda: window.geometry()[2] > width or window.geometry()[3] > height, "the window maximised",
                 detail=lambda: f"geometry {window.geometry()}")
    s.wait_for_accessible(app, "Восстановить размер окна", role="push button")
    s.check("Развернуть" not in s.accessible_names(app, role="push button"), "the maximise button is gone")
    # The close caption button is the right-most control of the title bar.
    _, _, maximised_width, _ = window.geometry()
    s.click(window, maximised_width - 20, 16)
    s.check_equal(app.wait_exit(), 0, "exit code after the close caption button")
    s.check_quiet(app)
