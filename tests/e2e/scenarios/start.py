"""A start with files shows the main window with its own title bar: every file in a tab of
its own in the order given (a relative argument is taken from the working folder), the
last one selected and named in the window title, and the caption buttons."""


def scenario(s):
    a = s.write_file("a.txt", "alpha\n")
    s.write_file("b.json", '{"b": 1}\n')
    app = s.start_app(a, "b.json", cwd=s.files)
    s.wait_for_window("b.json — Velkaris", app)
    s.wait_for_accessible(app, "b.json")
    names = s.accessible_names(app)
    s.check_equal([n for n in names if n in ("a.txt", "b.json")], ["a.txt", "b.json"], "tabs of the window")
    s.check_equal(names.count("Закрыть вкладку"), 2, "close buttons of the tabs")
    for control in ("Главный экран Velkaris", "Рабочие пространства · По умолчанию", "Свернуть", "Развернуть", "Закрыть окно",
                    "Разделить слева и справа", "Разделить сверху и снизу"):
        s.check(control in names, f"the window shows {control!r}")
    s.check_quiet(app)
