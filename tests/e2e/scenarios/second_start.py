"""A second start hands its path to the running window and ends at once with exit code 0;
no second window appears."""

SECOND_START_LIMIT = 2.0  # seconds


def scenario(s):
    a = s.write_file("a.txt", "alpha\n")
    c = s.write_file("c.txt", "gamma\n")
    first = s.start_app(a)
    window = s.wait_for_window("Velkaris", first)
    s.wait_for_accessible(first, str(a), role="list item")

    second = s.start_app(c)
    s.check_equal(second.wait_exit(SECOND_START_LIMIT), 0, "exit code of the second start")
    s.check_quiet(second)
    s.wait_for_accessible(first, str(c), role="list item")
    s.check_equal(s.accessible_names(first, role="list item"), [str(a), str(c)], "files the window lists")
    s.check(first.running(), f"the first start ended: {first.describe()}")
    s.check_equal(s.windows(first), [window], "windows of the first start")
    s.check_quiet(first)
