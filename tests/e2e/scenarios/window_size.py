"""A maximised window keeps its normal size for the next start: maximised and closed, its
checkpoint holds the maximised flag with the normal size (1080 × 700), not the screen's."""


def scenario(s):
    app = s.start_app(s.write_file("a.txt", "alpha\n"))
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.check_equal((width, height), (1080, 700), "the first window's size")
    s.click(window, width // 2, 12, count=2)  # the title bar: maximise
    s.wait_until(lambda: window.geometry()[2] > width, "the window maximised",
                 detail=lambda: f"geometry {window.geometry()}")
    s.close_window(window)
    s.check_equal(app.wait_exit(), 0, "exit code after the close")
    s.check_quiet(app)

    checkpoint = s.checkpoint()
    s.check(checkpoint is not None, "a checkpoint exists")
    s.check_equal(checkpoint.get("maximized"), True, "the maximised flag")
    s.check_equal((checkpoint.get("window_width"), checkpoint.get("window_height")), (1080, 700),
                  "the stored normal size")
