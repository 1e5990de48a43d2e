"""Conflicts with other programs: with "Автообновление с диска" off (tab menu), a save over an
outside change is refused with its message and the file keeps the other program's bytes;
with it on, an outside rewrite under unsaved edits shows the disk text and moves the local
text into a new unselected tab; a Windows-1251 file opened normally is refused by the strict
UTF-8 read and leaves no tab, and "Файл → Перечитать в кодировке → Windows-1251" reads a tab's
file in that encoding."""

REFUSED = "Файл изменился на диске. Сохранение отменено, чтобы не затереть внешние изменения."
REFRESHED = "Файл обновлён с диска. Локальные правки перенесены в отдельную вкладку-черновик."
CP1251 = "Привет, мир\n".encode("cp1251")


def names(s, app):
    return s.accessible_names(app)


def copied(s, window, expected, what):
    def check():
        s.key(window, "ctrl+a", "ctrl+c")
        return s.clipboard_text() == expected
    s.wait_until(check, what, 5, detail=lambda: f"clipboard {s.clipboard_text()!r}")


def scenario(s):
    a = str(s.write_file("a.txt", "alpha\n"))
    app = s.start_app(a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()

    # The tab's menu: the colour, close, batch-close and pin entries, then the tab's own
    # commands, of which "Автообновление с диска" is the sixth shown.
    s.click(window, 40, 54, button=3)
    s.wait_for_menus(app, 1)
    s.key(window, *["Down"] * 10, "Return")
    s.wait_for_menus(app, 0)  # the entry's command ran as the menu closed
    s.click(window, width // 2, height // 2)
    with open(a, "ab") as outside:
        outside.write(b"appended outside\n")
    s.key(window, "ctrl+End")
    s.type_text(window, "mine")
    s.key(window, "ctrl+s")
    s.wait_for_accessible(app, REFUSED)
    s.check_equal(open(a, "rb").read(), b"alpha\nappended outside\n", "the file after the refused save")
    s.check("a.txt, изменено" in names(s, app), "the tab keeps its unsaved text")

    # Back on: the outside text comes in, the local text moves to a recovery tab.
    s.click(window, 40, 54, button=3)
    s.wait_for_menus(app, 1)
    s.key(window, *["Down"] * 10, "Return")
    s.wait_until(lambda: any(n.endswith(REFRESHED) for n in names(s, app)), "the refresh message", 5,
                 detail=lambda: repr(names(s, app)))
    # The recovery tab is untitled: its title is the first line of the local text.
    s.wait_for_accessible(app, "alpha, изменено")
    s.check_equal(s.window_title(window), "a.txt — Velkaris", "the file's tab stays selected")
    s.click(window, width // 2, height // 2)
    copied(s, window, "alpha\nappended outside\n", "the disk text in the file's tab")

    # Windows-1251: a normal open is refused, a re-read in that encoding works.
    ru = str(s.write_file("ru.txt", CP1251))
    second = s.start_app(ru)
    s.check_equal(second.wait_exit(), 0, "exit code of the second start")
    s.wait_until(lambda: any(n.startswith("Файл не соответствует") for n in names(s, app)),
                 "the strict UTF-8 refusal", 5, detail=lambda: repr(names(s, app)))
    s.check("ru.txt" not in names(s, app), "no tab for the refused file")
    b = str(s.write_file("b.txt", "plain\n"))
    third = s.start_app(b)
    s.check_equal(third.wait_exit(), 0, "exit code of the third start")
    s.wait_for_window("b.txt — Velkaris", app)
    s.click(window, width // 2, height // 2)
    with open(b, "wb") as rewritten:
        rewritten.write(CP1251)
    s.wait_until(lambda: any("Не удалось обновить файл." in n for n in names(s, app)),
                 "the watch's refusal of the bytes", 5, detail=lambda: repr(names(s, app)))
    # "Файл" → "Перечитать в кодировке" (its seventh entry) → "Windows-1251" (the last).
    s.key(window, "alt")
    s.key(window, "Return", *["Down"] * 6, "Right", "Up", "Return")
    s.wait_for_accessible(app, "Файл перечитан.")
    s.click(window, width // 2, height // 2)
    copied(s, window, "Привет, мир\n", "the Windows-1251 text")
    s.check_quiet(app)
