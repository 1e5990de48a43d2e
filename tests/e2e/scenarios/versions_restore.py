"""A file saved twice keeps its versions: "Инструменты → История и черновики → Версии
файла…" lists them, the oldest shows its text, "Восстановить в редакторе" puts it back into
the editor (the file on disk stays as saved until Ctrl+S), and after Ctrl+S the file on disk
holds the old text again."""


def scenario(s):
    path = s.write_file("notes.txt", "first version\n")
    app = s.start_app(str(path))
    window = s.wait_for_window("notes.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)

    s.key(window, "ctrl+End")
    s.type_text(window, "second")
    s.key(window, "ctrl+s")
    s.wait_for_file(path, contains=b"first version\nsecond")
    s.type_text(window, " third")
    s.key(window, "ctrl+s")
    s.wait_for_file(path, contains=b"second third")

    for name in ("Инструменты", "История и черновики", "Версии файла…"):
        s.click_accessible(app, name)
    s.wait_for_accessible(app, "Версии файла", role="dialog")

    def rows():
        return [n["name"] for n in s.accessible_tree(app) if n["role"] == "list item" and " байт · " in n["name"]]

    s.wait_until(lambda: len(rows()) >= 3, "three versions listed", detail=lambda: repr(rows()))
    found = rows()
    s.check(all(" · Utf8" in row for row in found), f"every row names its encoding: {found!r}")
    # The oldest version is listed last: 14 bytes of "first version\n".
    s.check(found[-1].split(" · ")[1].startswith("14 "), f"the oldest version's size: {found!r}")
    s.click_accessible(app, found[-1], role="list item")
    s.wait_until(lambda: s.accessible_extents(app, "Восстановить в редакторе", role="push button") is not None,
                 "the restore button")
    s.click_accessible(app, "Восстановить в редакторе", role="push button")
    s.wait_until(lambda: "Версия восстановлена в редакторе. Ctrl+S сохранит её на диск." in s.accessible_names(app),
                 "the restored status", detail=lambda: repr([n for n in s.accessible_names(app) if n][:30]))
    s.check(path.read_bytes() == b"first version\nsecond third", "the file is unchanged until saved")
    s.key(window, "ctrl+s")
    s.wait_until(lambda: path.read_bytes() == b"first version\n", "the old text saved",
                 detail=lambda: repr(path.read_bytes()))
    s.check_quiet(app)
