"""SIGTERM (a logout, `systemctl stop`, a package upgrade) ends the program without a
question and loses nothing: with one window, with a tab moved into a window of its own, with
a second window of "Новое окно", during a page save of a large log and while the save
dialog is open, the program exits with code 0 within the bound of its wait for running work
(5 s) plus the checkpoint's write; the checkpoints then hold every window's tabs with their
unsaved texts and no closed tab, and the next start shows every tab again, still unsaved.
e2e-timeout: 900"""

import os
import signal

from velkaris_e2e import write_padded_log

# The program waits up to 5 s for running work, then writes the checkpoints and ends.
EXIT_TIMEOUT = 20
LOG_BYTES = 384 * 1024 * 1024  # a page save of it runs for about a second on an idle machine


def checkpoints(s, profile):
    """Every storage's latest checkpoint under the profile (the primary storage and those of
    further windows), as the harness reads them."""
    found = []
    for pointer in sorted(profile.glob("**/session/latest.json")):
        checkpoint = s.checkpoint(pointer.parent.parent)
        if checkpoint is not None:
            found.append(checkpoint)
    return found


def edit_end(s, window, text):
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)  # into the editor
    s.key(window, "ctrl+End")
    s.type_text(window, text)


def untitled(s, app, window, text):
    """A new untitled tab holding `text`; its title is the text, so every key has arrived."""
    s.key(window, "ctrl+n")
    s.wait_until(lambda: s.window_title(window) == "Без имени — Velkaris", "an untitled tab",
                 detail=lambda: s.window_title(window))
    s.type_text(window, text)
    s.wait_until(lambda: s.window_title(window) == text + " — Velkaris", "the typed text in the title",
                 detail=lambda: s.window_title(window))


def one_window(s, start, files):
    a = files("a.txt", "alpha\n")
    app = start(a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    edit_end(s, window, "one")
    untitled(s, app, window, "draft one")
    return app, {(a, "alpha\none"), (None, "draft one")}, ["a.txt", "draft one"]


def moved_tab(s, start, files):
    a = files("a.txt", "alpha\n")
    b = files("b.txt", "bravo\n")
    app = start(a, b)
    first = s.wait_for_window("b.txt — Velkaris", app)
    edit_end(s, first, "bbb")
    s.wait_for_accessible(app, "b.txt, изменено")
    s.click(first, 40, 54)  # the first tab's header: a.txt
    s.wait_for_window("a.txt — Velkaris", app)
    edit_end(s, first, "aaa")
    s.wait_for_accessible(app, "a.txt, изменено")
    # The header menu; "Переместить в новое окно" is its last entry.
    s.click(first, 40, 54, button=3)
    s.key(first, "Up", "Return")
    s.wait_until(lambda: sorted(s.window_title(w) for w in s.windows(app)) == ["a.txt — Velkaris", "b.txt — Velkaris"],
                 "a.txt in a window of its own", detail=lambda: [s.window_title(w) for w in s.windows(app)])
    return app, {(a, "alpha\naaa"), (b, "bravo\nbbb")}, ["a.txt", "b.txt"]


def new_window(s, start, files):
    a = files("a.txt", "alpha\n")
    app = start(a)
    first = s.wait_for_window("a.txt — Velkaris", app)
    edit_end(s, first, "one")
    s.wait_for_accessible(app, "a.txt, изменено")
    second = s.open_new_window(app, first)
    untitled(s, app, second, "second")
    return app, {(a, "alpha\none"), (None, "second")}, ["a.txt", "second"]


def page_save(s, start, files):
    log = files("big.log", "")
    write_padded_log(log, 2000)
    with open(log, "rb") as f:
        block = f.read()[-64 * 1000:] * 16
    with open(log, "ab") as f:
        while f.tell() < LOG_BYTES:
            f.write(block)
    before = os.path.getsize(log)
    with open(log, "rb") as f:
        head = f.read(4096)
    app = start(log)
    s.wait_for_window("Открытие большого файла — Velkaris", app)
    s.click_accessible(app, "Открыть как лог")
    window = s.wait_for_window("big.log — Velkaris", app)
    s.wait_for_accessible(app, "Строк на странице · 80")
    untitled(s, app, window, "beside")
    s.click(window, 40, 54)  # the log's header
    s.wait_for_window("big.log — Velkaris", app)
    s.click_accessible(app, "Редактировать", role="push button")
    s.wait_for_accessible(app, "Только чтение", role="push button")
    s.wait_for_accessible(app, "Сохранить", role="push button")
    s.key(window, "Delete")  # the caret is at the page's start
    s.type_text(window, "X")
    s.key(window, "ctrl+s")

    def saving_or_saved():
        # The save of a page copies the whole log; on a fast disk with the log in the page
        # cache it may end before its stop button is ever seen, and then the log holds the edit.
        if any(n["name"] == "Остановить сохранение" and n["role"] == "push button" and n["showing"]
               for n in s.accessible_tree(app)):
            return True
        with open(log, "rb") as f:
            return f.read(1) == b"X"

    s.wait_until(saving_or_saved, "the page save running or done")

    def check_log():
        # The save either ended within the wait or was stopped: the log is whole either way.
        s.check_equal(os.path.getsize(log), before, "the log's length")
        with open(log, "rb") as f:
            now = f.read(4096)
        s.check(now in (head, b"X" + head[1:]), f"the log's first page is the old or the saved one: {now[:80]!r}")
        s.check_equal(sorted(p.name for p in log.parent.iterdir() if p.name.startswith(".")), [],
                      "files left beside the log")

    return app, {(None, "beside")}, ["big.log", "beside"], check_log


def save_dialog(s, start, files):
    a = files("a.txt", "alpha\n")
    app = start(a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    edit_end(s, window, "edit")
    s.wait_for_accessible(app, "a.txt, изменено")
    s.key(window, "ctrl+shift+s")
    s.wait_for_window("Сохранить документ — Velkaris", app)
    return app, {(a, "alpha\nedit")}, ["a.txt"]


CASES = [
    ("one window", one_window),
    ("a tab moved into a new window", moved_tab),
    ("a second window of Новое окно", new_window),
    ("during a page save", page_save),
    ("with the save dialog open", save_dialog),
]


def scenario(s):
    for number, (name, setup) in enumerate(CASES, 1):
        print(f"case: {name}", flush=True)
        profile = s.root / f"profile-{number}"
        profile.mkdir(mode=0o700)
        folder = s.files / f"case-{number}"
        folder.mkdir()

        def start(*args):
            return s.start_app(*args, cwd=folder, env={"VELKARIS_PROFILE_DIR": str(profile)})

        def files(relative, content):
            return s.write_file(f"case-{number}/{relative}", content)

        result = setup(s, start, files)
        app, expected, headers = result[:3]
        os.kill(app.pid, signal.SIGTERM)
        s.check_equal(app.wait_exit(EXIT_TIMEOUT), 0, f"{name}: exit code after SIGTERM")
        s.check_quiet(app)
        if len(result) > 3:
            result[3]()

        saved = checkpoints(s, profile)
        tabs = set()
        for checkpoint in saved:
            s.check_equal(checkpoint.get("closed_tabs") or [], [], f"{name}: closed tabs")
            for tab in checkpoint.get("tabs") or []:
                text = checkpoint["drafts"].get(tab["id"])
                if text is not None:
                    tabs.add((tab.get("path"), text))
        expected = {(str(path) if path else None, text) for path, text in expected}
        s.check(expected <= tabs, f"{name}: unsaved tabs in the checkpoints {sorted(tabs, key=str)!r}, "
                                  f"expected {sorted(expected, key=str)!r}")

        again = start()
        s.wait_until(lambda: any(title.endswith("Velkaris") and title != "Velkaris"
                                 for title in map(s.window_title, s.windows(again))),
                     f"{name}: the next start's window")
        for header in headers:
            # A tab restored unselected is named by its title alone until it loads, which
            # selecting it starts; a loaded one says it is unsaved.
            wanted = header if header == "big.log" else header + ", изменено"
            s.wait_until(lambda: {header, wanted} & set(s.accessible_names(again)), f"{name}: the tab {header!r}",
                         detail=lambda: repr(s.accessible_names(again)))
            if wanted not in s.accessible_names(again):
                s.click_accessible(again, header)
                s.wait_for_accessible(again, wanted)
        os.kill(again.pid, signal.SIGTERM)
        s.check_equal(again.wait_exit(EXIT_TIMEOUT), 0, f"{name}: exit code of the next start")
        s.check_quiet(again)
