"""A ".txt" file whose first page holds log records opens in a log tab, and a ".txt" file of
prose in the text editor: `velkaris svc.txt` shows the log's page text ("Текст лога · байты
0–…") and its rows-per-page label, `velkaris notes.txt` (sent to the same window) shows the
editor ("Текст") with the prose and no log page for that tab."""

LEVELS = ("INFO", "WARN", "ERROR", "DEBUG")


def shown(s, app, predicate):
    return [n["name"] for n in s.accessible_tree(app) if n["showing"] and predicate(n["name"])]


def scenario(s):
    svc = s.write_file("svc.txt", "".join(
        f"2026-12-14 10:00:{i % 60:02d}.{i % 1000:03d} [{LEVELS[i % 4]}] svc-{i % 7:02d} request {i} handled\n"
        for i in range(300)))
    notes = s.write_file("notes.txt", "Список дел на неделю\nкупить хлеб\nпозвонить в банк\n\nИтоги: всё сделано.\n" * 8)

    app = s.start_app(str(svc))
    s.wait_for_window("svc.txt — Velkaris", app)
    s.wait_until(lambda: shown(s, app, lambda name: name.startswith("Текст лога · байты 0–")),
                 "svc.txt in a log tab", detail=lambda: repr(shown(s, app, bool)[:60]))
    s.wait_for_accessible(app, "Строк на странице · 80")
    s.check(not shown(s, app, lambda name: name == "Текст"), "svc.txt shows no text editor")

    second = s.start_app(str(notes))
    s.check_equal(second.wait_exit(), 0, "the second start hands the path over")
    s.wait_for_window("notes.txt — Velkaris", app)
    s.wait_until(lambda: shown(s, app, lambda name: name == "Текст"), "notes.txt in the text editor",
                 detail=lambda: repr(shown(s, app, bool)[:60]))
    s.check(not shown(s, app, lambda name: name.startswith("Текст лога")), "notes.txt shows no log page")
