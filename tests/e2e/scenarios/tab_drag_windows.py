"""Dragging tab headers between two real windows of one program: a header dropped on the right
half of a header in the other window lands after it there; Escape pressed during a drag (sent
to no window in particular, the way a user presses it with the pointer anywhere) ends the drag
and the release that follows moves nothing; a header dropped outside every window opens a new
window holding that tab, and the window it left, now empty, closes.

e2e-timeout: 180"""

import time

PREVIEW = "Перетаскивание вкладки — Velkaris"
# Side by side at the windows' least width, 650 (the right one a little past the screen).
LEFT = (0, 0, 650, 460)
RIGHT = (650, 0, 650, 460)


def drag(s, start, end, release=True):
    s.xdotool("mousemove", str(start[0]), str(start[1]), "mousedown", "1")
    steps = 14
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        s.xdotool("mousemove", str(x), str(y))
        # The program merges motion events that queue up: a drag it saw as one jump would
        # not pass over the headers in between.
        time.sleep(0.03)  # input pacing between motion steps, not a wait for a state
    if release:
        s.xdotool("mouseup", "1")


def centre(extents, across=0.5):
    x, y, width, height = extents
    return (x + int(width * across), y + height // 2)


def place(s, app, window, box):
    x, y, width, height = box
    s.xdotool("windowsize", str(window.id), str(width), str(height))
    s.wait_until(lambda: window.geometry()[2:] == (width, height), f"{window} resized to {width}×{height}",
                 detail=lambda: repr(window.geometry()))
    s.xdotool("windowmove", str(window.id), str(x), str(y))
    # Drops land by where the program believes its windows are.
    s.wait_for_window_placed(app, window, box)


def header_x(s, app, name):
    return s.accessible_extents(app, name + ", изменено")[0]


def tab(s, app, name):
    return s.accessible_extents(app, name + ", изменено")


def scenario(s):
    # Unsaved tabs named by their first lines; "delta" is the selected one.
    app = s.start_app()
    first = s.wait_for_window("Velkaris", app)
    for name in ("alpha", "beta", "delta"):
        s.key(first, "ctrl+n")
        s.wait_for_window("Без имени — Velkaris", app)
        s.type_text(first, name)
        s.wait_for_accessible(app, name + ", изменено")
    place(s, app, first, LEFT)

    # "delta" goes to a second window through its header menu (its last entry).
    x, y = centre(tab(s, app, "delta"))
    s.xdotool("mousemove", str(x), str(y), "click", "3")
    s.wait_for_menus(app, 1)
    s.key(first, "Up", "Return")
    second = s.wait_for_window("delta — Velkaris", app)
    s.check(second.id != first.id, "the tab went to a new window")
    place(s, app, second, RIGHT)
    s.wait_until(lambda: header_x(s, app, "delta") >= RIGHT[0], "the second window on the right",
                 detail=lambda: repr(tab(s, app, "delta")))

    # Onto the right half of "delta" in the other window: after it.
    drag(s, centre(tab(s, app, "alpha")), centre(tab(s, app, "delta"), 0.8))
    s.wait_until(lambda: header_x(s, app, "alpha") > header_x(s, app, "delta") >= RIGHT[0],
                 "alpha after delta in the second window",
                 detail=lambda: repr((tab(s, app, "alpha"), tab(s, app, "delta"))))
    s.wait_for_window("alpha — Velkaris", app)

    # Escape during a drag over the other window: the release afterwards moves nothing.
    start = centre(tab(s, app, "beta"))
    over = centre(tab(s, app, "delta"), 0.3)
    drag(s, start, over, release=False)
    preview = s.wait_for_window(PREVIEW, app)  # the drag runs
    s.xdotool("key", "Escape")
    s.wait_window_gone(preview)  # and ends
    s.xdotool("mouseup", "1")
    # A click on "delta" comes after the release: once it selected "delta", whatever the
    # release did to the headers is done.
    s.click_accessible(app, "delta, изменено")
    s.wait_for_window("delta — Velkaris", app)
    s.check(header_x(s, app, "beta") < RIGHT[0], "beta stays in the first window after Escape")
    s.check(header_x(s, app, "delta") < header_x(s, app, "alpha"), "the second window's order is unchanged")

    # Outside every window: a new window with the tab, and the first window, left empty, closes.
    drag(s, centre(tab(s, app, "beta")), (320, 700))
    third = s.wait_for_window("beta — Velkaris", app)
    s.check(third.id not in (first.id, second.id), "beta opened in a new window")
    s.wait_window_gone(first)
    s.check(app.running(), "the program runs on")
    s.check_quiet(app)
