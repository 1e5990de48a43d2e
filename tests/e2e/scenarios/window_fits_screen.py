"""At a display scale of 1.5 (QT_SCALE_FACTOR, as on many laptops) the program's first size
does not fit the 1280 × 800 screen: the window opens inside the screen, its title bar on it,
both on a first start and when a session stored at scale 1 brings back 1080 × 700."""

SCREEN = (1280, 800)
SCALED = {"QT_SCALE_FACTOR": "1.5"}


def inside_screen(s, window, what):
    x, y, width, height = window.geometry()
    s.check(x >= 0 and y >= 0 and x + width <= SCREEN[0] and y + height <= SCREEN[1],
            f"{what}: the window {width}×{height} at {x},{y} lies inside the {SCREEN[0]}×{SCREEN[1]} screen")


def start_and_close(s, env, check):
    app = s.start_app(env=env)
    window = s.wait_for_window("Velkaris", app)
    s.wait_for_home_page(app)
    check(window)
    s.close_window(window)
    s.check_equal(app.wait_exit(), 0, "exit code after the close")
    s.check_quiet(app)


def scenario(s):
    # A first start, in a profile of its own.
    fresh = {**SCALED, "VELKARIS_PROFILE_DIR": str(s.root / "fresh-profile")}
    start_and_close(s, fresh, lambda window: inside_screen(s, window, "a first start at scale 1.5"))

    # A session stored at scale 1 holds the full first size.
    start_and_close(s, None, lambda window: s.check_equal(window.geometry()[2:], (1080, 700), "the size at scale 1"))
    checkpoint = s.checkpoint()
    s.check_equal((checkpoint.get("window_width"), checkpoint.get("window_height")), (1080, 700),
                  "the stored size")
    start_and_close(s, SCALED, lambda window: inside_screen(s, window, "the stored size brought back at scale 1.5"))
