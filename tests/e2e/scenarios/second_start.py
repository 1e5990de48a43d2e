"""A second start hands its path to the running window, which opens it in a new tab and
names it in its title; the second start ends with exit code 0 and no second window
appears."""


def scenario(s):
    a = s.write_file("a.txt", "alpha\n")
    c = s.write_file("c.txt", "gamma\n")
    first = s.start_app(a)
    window = s.wait_for_window("a.txt — Velkaris", first)
    s.wait_for_accessible(first, "a.txt")

    second = s.start_app(c)
    s.check_equal(second.wait_exit(), 0, "exit code of the second start")
    s.check_quiet(second)
    s.wait_for_accessible(first, "c.txt")
    s.wait_for_window("c.txt — Velkaris", first)
    names = s.accessible_names(first)
    s.check_equal([n for n in names if n in ("a.txt", "c.txt")], ["a.txt", "c.txt"], "tabs of the window")
    s.check(first.running(), f"the first start ended: {first.describe()}")
    s.check_equal(s.windows(first), [window], "windows of the first start")
    s.check_quiet(first)
