"""Every way in opens through one pipeline: files given at start open in tabs in order with
the last one selected; a second start adds a tab for a new file and only selects the tab of
a file already open; a file of exactly 50 MiB opens in the editor."""

PAGED_EDITOR_LIMIT = 52_428_800


def tab_names(s, app, names):
    return [n for n in s.accessible_names(app) if n in names]


def scenario(s):
    a = s.write_file("a.txt", "alpha\n")
    b = s.write_file("b.json", '{"b": 1}\n')
    c = s.write_file("c.txt", "gamma\n")
    line = b"x" * 1023 + b"\n"
    limit = s.write_file("limit.txt", line * (PAGED_EDITOR_LIMIT // len(line)))
    all_names = ("a.txt", "b.json", "c.txt", "limit.txt")

    app = s.start_app(a, b)
    s.wait_for_window("b.json — Velkaris", app)
    s.wait_for_accessible(app, "b.json")
    s.check_equal(tab_names(s, app, all_names), ["a.txt", "b.json"], "tabs after the start")

    second = s.start_app(c)
    s.check_equal(second.wait_exit(), 0, "exit code of the start with a new file")
    s.wait_for_window("c.txt — Velkaris", app)
    s.check_equal(tab_names(s, app, all_names), ["a.txt", "b.json", "c.txt"], "tabs after the second start")

    again = s.start_app(a)
    s.check_equal(again.wait_exit(), 0, "exit code of the start with an open file")
    s.wait_for_window("a.txt — Velkaris", app)
    s.check_equal(tab_names(s, app, all_names), ["a.txt", "b.json", "c.txt"], "tabs after opening a.txt again")

    big = s.start_app(limit)
    s.check_equal(big.wait_exit(), 0, "exit code of the start with the 50 MiB file")
    s.wait_for_window("limit.txt — Velkaris", app)
    # Loaded: the loading mark is gone and the tab stayed (a paged editor would need the log
    # viewer, which is not there yet, and its tab would be gone again).
    s.wait_tabs_loaded(app, 30)
    s.check_equal(tab_names(s, app, all_names), list(all_names), "tabs after the 50 MiB file")
    for start in (second, again, big):
        s.check_quiet(start)
    s.check_quiet(app)
