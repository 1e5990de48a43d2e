"""Without a newer release the title bar shows no update notice, also after a manual check,
which says "Обновление сборки не найдено."; "История выпусков…" opens the history dialog with
one entry per published release, titled by the version and the first line of its notes."""

import update_service


def scenario(s):
    base, server = update_service.serve_release("v0.0.1", b"old", history=[
        ("v0.1.0", "## Что нового\n- Журналы открываются **быстрее**. Подробности ниже."),
        ("v0.0.1", "Первый выпуск."),
    ])
    app = s.start_app(env={"VELKARIS_UPDATE_BASE_ADDRESS": base})
    s.wait_for_window("Velkaris", app)
    update_service.check_for_updates(s, app)
    s.wait_for_accessible(app, "Обновление сборки не найдено.")
    names = s.accessible_names(app, role="push button")
    s.check(not [n for n in names if n.startswith("Обновление ")], f"an update notice is shown: {names}")

    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Обновления")
    s.click_accessible(app, "История выпусков…")
    s.wait_for_window("История версий Velkaris", app)
    s.wait_for_accessible(app, "0.1.0    Журналы открываются быстрее")
    s.wait_for_accessible(app, "0.0.1    Первый выпуск")
    # The first entry is open: its notes are rendered without their Markdown marks.
    s.wait_for_accessible(app, "Журналы открываются быстрее. Подробности ниже.")
    s.click_accessible(app, "Закрыть", role="push button")
    s.wait_until(lambda: not [w for w in s.windows(app) if s.window_title(w) == "История версий Velkaris"],
                 "the history dialog to close")
    server.shutdown()
    s.check_quiet(app)
