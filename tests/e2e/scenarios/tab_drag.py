"""Dragging a tab header with the mouse reorders the strip: "a.txt" pressed, moved in small
steps over the right half of "c.txt" and released lands after it; the next checkpoint lists
b, c, a. A move shorter than the drag distance moves nothing."""

import time


def order(s):
    manifest = s.checkpoint() or {}
    return [tab.get("path", "").rsplit("/", 1)[-1] for tab in manifest.get("tabs") or []]


def selected(s):
    """The file name of the checkpoint's selected tab."""
    manifest = s.checkpoint() or {}
    active = (manifest.get("layout") or {}).get("active_tab")
    names = [tab.get("path", "").rsplit("/", 1)[-1] for tab in manifest.get("tabs") or [] if tab.get("id") == active]
    return names[0] if names else None


def drag(s, start, end, release=True):
    s.xdotool("mousemove", str(start[0]), str(start[1]), "mousedown", "1")
    steps = 12
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        s.xdotool("mousemove", str(x), str(y))
        # The program merges motion events that queue up: a drag it saw as one jump would
        # not pass over the headers in between.
        time.sleep(0.02)  # input pacing between motion steps, not a wait for a state
    if release:
        s.xdotool("mouseup", "1")


def centre(extents, across=0.5):
    x, y, width, height = extents
    return (x + int(width * across), y + height // 2)


def scenario(s):
    paths = [str(s.write_file(name, name + "\n")) for name in ("a.txt", "b.txt", "c.txt")]
    app = s.start_app(*paths)
    window = s.wait_for_window("c.txt — Velkaris", app)
    s.wait_until(lambda: order(s) == ["a.txt", "b.txt", "c.txt"], "the first checkpoint",
                 detail=lambda: repr(order(s)))

    # Six pixels are a click, not a drag: the press selects "a.txt". A click on "b.txt" comes
    # after the release, so the checkpoint that shows "b.txt" selected shows what the release
    # did to the order.
    start = centre(s.accessible_extents(app, "a.txt"))
    drag(s, start, (start[0] + 6, start[1]))
    s.wait_for_window("a.txt — Velkaris", app)
    s.click_accessible(app, "b.txt")
    s.wait_for_window("b.txt — Velkaris", app)
    s.wait_until(lambda: selected(s) == "b.txt", "a checkpoint with b.txt selected", timeout=20,
                 detail=lambda: repr((selected(s), order(s))))
    s.check_equal(order(s), ["a.txt", "b.txt", "c.txt"], "order after a short move")

    drag(s, centre(s.accessible_extents(app, "a.txt")), centre(s.accessible_extents(app, "c.txt"), 0.8))
    s.wait_until(lambda: order(s) == ["b.txt", "c.txt", "a.txt"], "the moved tab in the checkpoint",
                 detail=lambda: repr(order(s)))
    s.check_quiet(app)
