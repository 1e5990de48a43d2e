"""A close whose checkpoint cannot be written keeps the window open and says why in the
status line ("Не удалось записать сессию. " and the reason); once the profile is writable
again, the next close ends the program and the checkpoint holds the unsaved text."""

import shutil

from velkaris_e2e import HarnessError, ScenarioFailure


def scenario(s):
    a = str(s.write_file("a.txt", "alpha\n"))
    app = s.start_app(a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)
    s.key(window, "ctrl+End")
    s.type_text(window, "unsaved")

    # The profile's draft folder turns into a file: no draft can be written.
    drafts = next(s.profile.glob("*/drafts"))
    shutil.rmtree(drafts)
    drafts.write_text("not a folder")
    # The window's 5 s checkpoint fails the same way and puts its own message in the
    # status line; on a loaded machine that can come before the first reading, so each
    # reading that misses the close's message closes again.
    def close_failure_shown():
        s.close_window(window)
        try:
            s.wait_until(lambda: any(name.startswith("Не удалось записать сессию. ")
                                     for name in s.accessible_names(app)), "the close's failure", timeout=4)
            return True
        except ScenarioFailure:
            return False

    s.wait_until(close_failure_shown, "the failure in the status line", timeout=60, detail=lambda: repr(s.accessible_names(app)))
    s.check(app.running(), "the program still runs")
    s.check(window in s.windows(app), "the window is still shown")

    drafts.unlink()
    drafts.mkdir()
    # A close asked for while an earlier one still writes is not taken again: when that
    # earlier close still met the broken folder, the window stays and is closed once more.
    def ended_after_close():
        if app.running():
            try:
                s.close_window(window)
            except HarnessError:
                pass  # the window went meanwhile
        try:
            app.wait_exit(4)
            return True
        except ScenarioFailure:
            return False

    s.wait_until(ended_after_close, "the program to end after a close", timeout=60)
    s.check_equal(app.wait_exit(), 0, "exit code after the second close")
    checkpoint = s.checkpoint()
    s.check(checkpoint is not None, "a checkpoint exists")
    s.check_equal([tab.get("path") for tab in checkpoint["tabs"]], [a], "the open tabs")
    s.check_equal(checkpoint["drafts"].get(checkpoint["tabs"][0]["id"]), "alpha\nunsaved", "the draft")
