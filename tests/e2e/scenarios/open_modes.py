"""How a file opens, with the real log viewer behind the tabs: 52,428,801 bytes open in the paged
editor ("Редактор по страницам"); a 200 MiB file opened "Открыть как лог" with "Запомнить выбор"
makes the next such file open as a log without asking; a ".log" file and a ".txt" of dated log
records open as logs ("Просмотр лога"), a ".json" file in the editor."""


def status_ends(s, app, ending):
    found = []

    def shown():
        found[:] = [n["name"] for n in s.accessible_tree(app) if n["name"].endswith(ending) and n["showing"]]
        return bool(found)
    s.wait_until(shown, f"a status ending with {ending!r}",
                 detail=lambda: repr([n["name"] for n in s.accessible_tree(app) if n["name"]][-25:]))


def open_file(s, path):
    s.check_equal(s.start_app(str(path)).wait_exit(), 0, f"the start handing over {path.name}")


def scenario(s):
    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)

    line = b"plain text without any date in it, just words to fill the page\n"
    paged = s.files / "paged.txt"
    with open(paged, "wb") as f:
        size = 52_428_801
        f.write(line * (size // len(line)))
        f.write(b"x" * (size % len(line)))
    open_file(s, paged)
    s.wait_for_window("paged.txt — Velkaris", app)
    status_ends(s, app, "Редактор по страницам")

    first = s.files / "first.bin.txt"
    second = s.files / "second.bin.txt"
    for huge in (first, second):
        with open(huge, "wb") as f:
            f.truncate(200 * 1024 * 1024)
    open_file(s, first)
    dialog = s.wait_for_window("Открытие большого файла — Velkaris", app)
    s.click_accessible(app, "Запомнить выбор")
    s.click_accessible(app, "Открыть как лог", role="push button")
    s.wait_for_window("first.bin.txt — Velkaris", app)
    status_ends(s, app, "Просмотр лога")
    open_file(s, second)
    s.wait_for_window("second.bin.txt — Velkaris", app)
    s.check(not s.windows(app, "Открытие большого файла"), "no question for the second large file")
    status_ends(s, app, "Просмотр лога")

    log = s.write_file("service.log", "started\nstopped\n")
    open_file(s, log)
    s.wait_for_window("service.log — Velkaris", app)
    status_ends(s, app, "Просмотр лога")
    records = s.write_file("records.txt", "".join(f"2026-12-14 10:00:{i:02d} INFO step {i}\n" for i in range(40)))
    open_file(s, records)
    s.wait_for_window("records.txt — Velkaris", app)
    status_ends(s, app, "Просмотр лога")
    data = s.write_file("data.json", '{"a": 1}\n')
    open_file(s, data)
    s.wait_for_window("data.json — Velkaris", app)
    # The editor's status ends with the line ending.
    status_ends(s, app, "· Lf")
    s.check_quiet(app)
