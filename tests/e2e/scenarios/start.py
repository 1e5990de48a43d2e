"""A start with files shows the main window, which lists each file by its absolute path in
the order given (a relative argument is taken from the working folder)."""


def scenario(s):
    a = s.write_file("a.txt", "alpha\n")
    b = s.write_file("b.json", '{"b": 1}\n')
    app = s.start_app(a, "b.json", cwd=s.files)
    s.wait_for_window("Velkaris", app)
    s.wait_for_accessible(app, str(b), role="list item")
    s.check_equal(s.accessible_names(app, role="list item"), [str(a), str(b)], "files the window lists")
    s.check_quiet(app)
