"""Dragging tab headers between two real windows of one program: a header dropped on the right
half of a header in the other window lands after it there; Escape pressed during a drag (sent
to no window in particular, the way a user presses it with the pointer anywhere) ends the drag
and the release that follows moves nothing; a header dropped outside every window opens a new
window holding that tab, and the window it left, now empty, closes.

e2e-timeout: 180"""

import time

LEFT = (0, 0, 630, 460)
RIGHT = (640, 0, 630, 460)


def drag(s, start, end, release=True):
    s.xdotool("mousemove", str(start[0]), str(start[1]), "mousedown", "1")
    steps = 14
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        s.xdotool("mousemove", str(x), str(y))
        time.sleep(0.03)  # pointer motion is sampled; the program sees each step
    if release:
        s.xdotool("mouseup", "1")


def centre(extents, across=0.5):
    x, y, width, height = extents
    return (x + int(width * across), y + height // 2)


def place(s, window, box):
    x, y, width, height = box
    s.xdotool("windowsize", "--sync", str(window.id), str(width), str(height))
    s.xdotool("windowmove", "--sync", str(window.id), str(x), str(y))


def header_x(s, app, name):
    return s.accessible_extents(app, name)[0]


def scenario(s):
    paths = [str(s.write_file(name, name + "\n")) for name in ("a.txt", "b.txt", "c.txt", "d.txt")]
    app = s.start_app(*paths)
    first = s.wait_for_window("d.txt — Velkaris", app)
    place(s, first, LEFT)

    # "d.txt" goes to a second window through its header menu (its last entry).
    x, y = centre(s.accessible_extents(app, "d.txt"))
    s.xdotool("mousemove", str(x), str(y), "click", "3")
    s.key(first, "Up", "Return")
    second = s.wait_for_window("d.txt — Velkaris", app)
    s.check(second.id != first.id, "the tab went to a new window")
    place(s, second, RIGHT)
    s.wait_until(lambda: header_x(s, app, "d.txt") >= RIGHT[0], "the second window on the right",
                 detail=lambda: repr(s.accessible_extents(app, "d.txt")))

    # Onto the right half of "d.txt" in the other window: after it.
    drag(s, centre(s.accessible_extents(app, "a.txt")), centre(s.accessible_extents(app, "d.txt"), 0.8))
    s.wait_until(lambda: header_x(s, app, "a.txt") > header_x(s, app, "d.txt") >= RIGHT[0],
                 "a.txt after d.txt in the second window",
                 detail=lambda: repr((s.accessible_extents(app, "a.txt"), s.accessible_extents(app, "d.txt"))))
    s.wait_for_window("a.txt — Velkaris", app)

    # Escape during a drag over the other window: the release afterwards moves nothing.
    start = centre(s.accessible_extents(app, "b.txt"))
    over = centre(s.accessible_extents(app, "d.txt"), 0.3)
    drag(s, start, over, release=False)
    s.xdotool("key", "Escape")
    time.sleep(0.5)
    s.xdotool("mouseup", "1")
    time.sleep(1)
    s.check(header_x(s, app, "b.txt") < RIGHT[0], "b.txt stays in the first window after Escape")
    s.check(header_x(s, app, "d.txt") < header_x(s, app, "a.txt"), "the second window's order is unchanged")

    # Outside every window: a new window with the tab; the first window, left with "c.txt",
    # stays. Then "c.txt" out too: the first window closes.
    drag(s, centre(s.accessible_extents(app, "b.txt")), (320, 700))
    third = s.wait_for_window("b.txt — Velkaris", app)
    s.check(third.id not in (first.id, second.id), "b.txt opened in a new window")
    s.check(any(w.id == first.id for w in s.windows(app)), "the first window still holds c.txt")
    place(s, third, (700, 500, 560, 280))
    drag(s, centre(s.accessible_extents(app, "c.txt")), (320, 700))
    s.wait_window_gone(first)
    s.wait_for_window("c.txt — Velkaris", app)
    s.check(app.running(), "the program runs on")
    s.check_quiet(app)
