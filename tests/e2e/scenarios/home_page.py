"""The home page of a window with nothing open: after nine files were opened and closed,
"Недавние файлы" shows eight rows and "1 из 2"; searching "log" narrows all three sections
(recent files, closed files and ghost tabs); resting the pointer on a row shows its preview
card; and the "×" of a ghost row asks "Удалить черновик?"."""

import re


def showing(s, app, prefix, role="push button"):
    return [n["name"] for n in s.accessible_tree(app)
            if n["role"] == role and n["showing"] and n["name"].startswith(prefix)]


def scenario(s):
    paths = [str(s.write_file(f"f{i}.txt", f"file {i}\n")) for i in range(8)]
    paths.append(str(s.write_file("server-log.txt", "log line one\nlog line two\n")))
    app = s.start_app(*paths)
    window = s.wait_for_window("server-log.txt — Velkaris", app)
    for _ in paths:
        before = s.window_title(window)
        s.key(window, "ctrl+w")
        s.wait_until(lambda: s.window_title(window) != before, f"{before} closed", detail=lambda: s.window_title(window))
    s.wait_until(lambda: s.window_title(window) == "Velkaris", "every tab closed", detail=lambda: s.window_title(window))
    s.key(window, "ctrl+n")
    s.wait_for_window(re.compile(r"^Без имени.* — Velkaris$"), app)
    s.type_text(window, "log draft")
    s.wait_for_window(re.compile(r"^log draft.* — Velkaris$"), app)
    s.key(window, "ctrl+w")
    s.wait_until(lambda: s.window_title(window) == "Velkaris", "the draft closed", detail=lambda: s.window_title(window))

    s.wait_for_accessible(app, "История файлов")
    s.wait_until(lambda: len(showing(s, app, "Удалить из недавних: ")) == 8, "eight recent rows",
                 detail=lambda: repr(showing(s, app, "Удалить из недавних: ")))
    s.check("1 из 2" in s.accessible_names(app), "the recent section's page label")
    s.check(showing(s, app, "Дальше: Недавние файлы"), "the recent section's next button")

    s.click_accessible(app, "Поиск по имени или пути")
    s.type_text(window, "log")
    s.wait_until(lambda: showing(s, app, "Удалить из недавних: ") == ["Удалить из недавних: server-log.txt"],
                 "the recent files narrowed", detail=lambda: repr(showing(s, app, "Удалить из недавних: ")))
    s.check_equal(showing(s, app, "Удалить из истории: "), ["Удалить из истории: server-log.txt"], "closed files")
    s.check_equal(showing(s, app, "Удалить сохранённый черновик: "), ["Удалить сохранённый черновик: log draft"],
                  "ghost tabs")

    x, y, w, h = s.accessible_extents(app, "server-log.txt", role="push button")
    s.xdotool("mousemove", str(x + w // 3), str(y + h // 2))
    s.wait_for_accessible(app, "Предпросмотр: server-log.txt")

    s.click_accessible(app, "Удалить сохранённый черновик: log draft", role="push button")
    s.wait_for_accessible(app, "Удалить черновик?", role="dialog")
    s.check_quiet(app)
