"""Closing the only window, as the window manager's close button does, ends the program
with exit code 0 and nothing on standard error."""


def scenario(s):
    app = s.start_app(s.write_file("a.txt", "alpha\n"))
    window = s.wait_for_window("a.txt — Velkaris", app)
    s.close_window(window)
    s.check_equal(app.wait_exit(), 0, "exit code after the window closed")
    s.check_quiet(app)
