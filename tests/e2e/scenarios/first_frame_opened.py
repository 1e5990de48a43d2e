"""A start with files paints its window once they are open: when the program reports its
first log frame, the window's own first frame came before it (or is that frame), and the
screen at that moment shows the log's page in the window, its text drawn. The program is
stopped (SIGSTOP) as soon as it reports the frame, so what the screen shows is what it had
painted by then."""

import os
import signal
import subprocess

LOG_LINE = "VELKARIS first_log_frame_ms="
WINDOW_LINE = "VELKARIS first_window_frame_ms="


def colours_in(session, image, box):
    """How many different colours the box (x, y, width, height) of the image holds."""
    x, y, width, height = box
    out = subprocess.run(["convert", str(image), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                          "-format", "%k", "info:"], check=True, capture_output=True, text=True,
                         env=session.env).stdout
    return int(out.strip())


def scenario(s):
    lines = "".join(f"2026-12-15 10:00:{i % 60:02d}.{i:03d} [INFO] svc-{i % 7:02d} request {i:05d} served in {i % 97} ms\n"
                    for i in range(400))
    notes = s.write_file("notes.txt", "first file\n")
    log = s.write_file("service.log", lines)
    app = s.start_app(notes, log, env={"VELKARIS_MEASURE": "1", "VELKARIS_MEASURE_WINDOW": "1"})

    def reported():
        if not app.running():
            s.check(False, f"the program reports its first log frame before it ends ({app.describe()})")
        return LOG_LINE in app.stdout()

    # Polled every 2 ms: the sooner the program stops after its report, the closer the screen
    # is to the frame it reported.
    s.wait_until(reported, "the program's report of its first log frame", timeout=60, interval=0.002,
                 detail=lambda: f"stdout {app.stdout()!r}")
    os.kill(app.pid, signal.SIGSTOP)
    try:
        shot = s.screenshot(s.files / "first-frame.png")
    finally:
        os.kill(app.pid, signal.SIGCONT)

    out = app.stdout()
    s.check(WINDOW_LINE in out, "the window reports its own first frame")
    s.check(out.index(WINDOW_LINE) < out.index(LOG_LINE), "the window's first frame comes no later than the log's")

    window = s.wait_for_window("service.log — Velkaris", app)
    x, y, width, height = window.geometry()
    # The middle of the page text: drawn text has many shades; an unpainted or empty page
    # has one or two.
    page = (x + width // 10, y + height * 35 // 100, width // 2, height // 4)
    shades = colours_in(s, shot, page)
    s.check(shades >= 20, f"the log's page is drawn in the first frame the program reported ({shades} colours)")
    s.wait_for_accessible(app, "notes.txt")
    s.wait_for_accessible(app, "service.log")
    s.check_quiet(app)
