"""The editor tools from the keyboard and the "Инструменты" menu: Ctrl+Shift+J formats a JSON
file, which Ctrl+S then writes; "Удалить дубликаты" keeps the first occurrence of each line and
one Ctrl+Z brings the text back (both checked in the saved file); Ctrl+G "1.234" puts the caret
on line 1234 and "abc" is refused with "Укажите строку от 1 до N."; "Генератор строк…" puts
1000 lines into a new unsaved tab, writes them into a file through "В файл…", and "Отменить"
during a 100,000,000-line run into a file shows "Генерация отменена." and leaves no file.

e2e-timeout: 240"""

import os
import re

SAVED = "Сохранено · "


def menu(s, app, *path):
    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Форматирование и данные")
    for name in path:
        s.click_accessible(app, name)


def scenario(s):
    x = str(s.write_file("x.json", '{"a":1,"b":[1,2]}'))
    dup = str(s.write_file("dup.txt", b"b\r\na\r\nb\r\nc\r\na\r\n"))
    lines = str(s.write_file("lines.txt", "".join(f"line {i}\n" for i in range(1, 1300))))
    app = s.start_app(lines, dup, x)
    window = s.wait_for_window("x.json — Velkaris", app)
    _, _, width, height = window.geometry()

    # Format the JSON document by its key, then save it.
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+shift+j")
    s.wait_for_accessible(app, "x.json, изменено")
    s.key(window, "ctrl+s")
    s.wait_for_accessible(app, SAVED + x)
    s.check_equal(open(x, "rb").read(), b'{\n  "a": 1,\n  "b": [\n    1,\n    2\n  ]\n}',
                  "the formatted file")

    # Remove duplicate lines from the menu; the file keeps its CR LF breaks.
    s.click_accessible(app, "dup.txt")
    s.wait_for_window("dup.txt — Velkaris", app)
    menu(s, app, "Удалить дубликаты")
    s.wait_for_accessible(app, "dup.txt, изменено")
    s.key(window, "ctrl+s")
    s.wait_for_accessible(app, SAVED + dup)
    s.check_equal(open(dup, "rb").read(), b"b\r\na\r\nc\r\n", "the file without duplicates")
    s.key(window, "ctrl+z")
    s.key(window, "ctrl+s")
    s.wait_until(lambda: open(dup, "rb").read() == b"b\r\na\r\nb\r\nc\r\na\r\n", "the text back after one undo",
                 detail=lambda: open(dup, "rb").read())

    # Go to a line written with groups; a word is refused.
    s.click_accessible(app, "lines.txt")
    s.wait_for_window("lines.txt — Velkaris", app)
    s.key(window, "ctrl+g")
    prompt = s.wait_for_window(re.compile("Перейти к строке( — Velkaris)?"), app)
    s.wait_for_accessible(app, "Номер от 1 до 1.300")
    s.key(prompt, "ctrl+a")
    s.type_text(prompt, "1.234")
    s.key(prompt, "Return")
    s.wait_window_gone(prompt)
    s.wait_for_accessible(app, "Строка 1.234 · Выделено 0 симв. · Стлб. 1 · UTF-8 · Lf")
    s.key(window, "ctrl+g")
    prompt = s.wait_for_window(re.compile("Перейти к строке( — Velkaris)?"), app)
    s.wait_for_accessible(app, "Номер от 1 до 1.300")
    s.key(prompt, "ctrl+a")
    s.type_text(prompt, "abc")
    s.key(prompt, "Return")
    s.wait_window_gone(prompt)
    s.wait_for_accessible(app, "Укажите строку от 1 до 1.300.")

    # The line generator: into a new tab, then into a file.
    menu(s, app, "Генератор строк…")
    dialog = s.wait_for_window(re.compile("Генератор строк( — Velkaris)?"), app)
    s.click_accessible(app, "В новую вкладку", role="push button")
    s.wait_for_accessible(app, "Результат открыт в новой вкладке.")
    untitled = re.compile(r"1 [0-9a-f]{8}, изменено")
    s.wait_until(lambda: any(untitled.fullmatch(n) for n in s.accessible_names(app)),
                 "an unsaved untitled tab named after the first generated line")

    generated = str(s.files / "gen.txt")
    s.activate(dialog)
    s.click_accessible(app, "В файл…", role="push button")
    picker = s.wait_for_window(re.compile("Сохранить сгенерированные строки( — Velkaris)?"), app)
    s.key(picker, "ctrl+a")
    s.type_text(picker, generated)
    s.key(picker, "Return")
    s.wait_for_accessible(app, SAVED + generated)
    data = open(generated, "rb").read()
    s.check_equal(data.count(b"\n"), 999, "the generated file's line breaks")
    s.check(data.startswith(b"1 ") and b"\n1000 " in data, "the generated file's counter")

    # A huge run into a file, cancelled while it writes: no file is left.
    s.activate(dialog)
    s.click_accessible(app, "Количество строк", role="text")
    s.key(dialog, "ctrl+a")
    s.type_text(dialog, "100000000")
    before = set(os.listdir(s.files))
    big = str(s.files / "big.txt")
    s.click_accessible(app, "В файл…", role="push button")
    picker = s.wait_for_window(re.compile("Сохранить сгенерированные строки( — Velkaris)?"), app)
    s.key(picker, "ctrl+a")
    s.type_text(picker, big)
    s.key(picker, "Return")
    s.wait_until(lambda: set(os.listdir(s.files)) - before, "the run's temporary file")
    s.click_accessible(app, "Отменить", role="push button")
    s.wait_for_accessible(app, "Генерация отменена.")
    s.wait_until(lambda: set(os.listdir(s.files)) == before, "no file left after the cancel",
                 detail=lambda: sorted(os.listdir(s.files)))
    s.check_quiet(app)
