"""A start with files shows the main window, which lists each file by its absolute path
(a relative argument is taken from the working folder)."""


def scenario(s):
    a = s.write_file("a.txt", "alpha\n")
    b = s.write_file("b.json", '{"b": 1}\n')
    app = s.start_app(a, "b.json", cwd=s.files)
    s.wait_for_window("Velkaris", app)
    for path in (a, b):
        s.wait_for_accessible(app, str(path), role="list item")
    s.check_quiet(app)
