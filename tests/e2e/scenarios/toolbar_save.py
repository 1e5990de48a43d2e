"""With "show_toolbar" on, the toolbar shows under the title bar: typing into a file and
clicking its "Сохранить" button writes the text to disk, and the editor keeps the keyboard
focus (the next typed text lands in the file too); "Новая вкладка" opens an untitled tab."""

import json


def scenario(s):
    profile = s.profile / "zeth-demo"
    profile.mkdir(parents=True, exist_ok=True)
    (profile / "settings.json").write_text(json.dumps({"show_toolbar": True}))
    path = s.write_file("notes.txt", "alpha\n")
    app = s.start_app(path)
    window = s.wait_for_window("notes.txt — Velkaris", app)
    s.wait_for_accessible(app, "Сохранить", role="push button")

    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+End")
    s.type_text(window, "bravo")
    s.click_accessible(app, "Сохранить", role="push button")
    s.wait_until(lambda: open(path, encoding="utf-8").read() == "alpha\nbravo",
                 "the clicked save wrote the text", detail=lambda: repr(open(path, encoding="utf-8").read()))

    # The click left the focus in the editor.
    s.type_text(window, "!")
    s.click_accessible(app, "Сохранить", role="push button")
    s.wait_until(lambda: open(path, encoding="utf-8").read() == "alpha\nbravo!",
                 "typing after the click reached the editor", detail=lambda: repr(open(path, encoding="utf-8").read()))

    s.click_accessible(app, "Новая вкладка", role="push button")
    s.wait_for_window("Без имени — Velkaris", app)
    s.check_quiet(app)
