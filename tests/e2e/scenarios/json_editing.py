"""A JSON file in an editor tab: the document minimap stands beside the text, the first
error is reported in the JSON bar, and a typed "[" is closed at once and its closer stepped
over when "]" is typed (what the saved file holds shows both)."""


def scenario(s):
    lines = ["{"] + [f'  "key{i}": [{i}, true],' for i in range(120)] + ['  "bad": 1x', "}"]
    path = s.write_file("data.json", "\n".join(lines) + "\n")
    app = s.start_app(str(path))
    window = s.wait_for_window("data.json — Velkaris", app)
    s.wait_for_accessible(app, "Перейти к области документа")
    s.wait_until(lambda: any(name.startswith("Ошибка JSON · строка 122") for name in s.accessible_names(app)),
                 "the JSON bar naming the error's line", detail=lambda: s.accessible_names(app))

    _, _, width, height = window.geometry()
    s.click(window, width // 3, height // 2)  # into the editor
    s.key(window, "ctrl+End")
    s.type_text(window, "[")
    s.key(window, "ctrl+s")
    expected = "\n".join(lines) + "\n[]"
    saved = s.wait_for_file(path, contains=b"\n[]")
    s.check_equal(saved.decode(), expected, "the saved text after typing an opener")

    s.type_text(window, "]x")
    s.key(window, "ctrl+s")
    saved = s.wait_for_file(path, contains=b"\n[]x")  # the file held an "x" before ("1x")
    s.check_equal(saved.decode(), "\n".join(lines) + "\n[]x", "the saved text after typing the closer")
    s.check_quiet(app)
