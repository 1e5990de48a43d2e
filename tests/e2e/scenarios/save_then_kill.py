"""A save followed at once by a crash brings no second copy of the text: a.txt is edited, the
checkpoint tick records the edit as a draft, Ctrl+S writes the file and the program is killed
(`kill -9`) as soon as "Сохранено · <path>" shows, inside the tick, so the checkpoint still
holds the draft and the stamp from before the save. The next start shows a.txt with the saved
text, unmodified, and no other tab (no draft moved to a tab of its own as an outside change)."""

import os
import signal
import time

TEXT = "alpha\nbeta"
SAVED = "Сохранено · "
MOVED = "Локальные правки перенесены"


def scenario(s):
    a = str(s.write_file("a.txt", "alpha\n"))
    app = s.start_app(a)
    window = s.wait_for_window("a.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)  # into the editor
    s.key(window, "ctrl+End")
    s.type_text(window, "beta")
    s.wait_for_accessible(app, "a.txt, изменено")

    def drafted():
        checkpoint = s.checkpoint()
        return checkpoint and TEXT in checkpoint["drafts"].values()

    # Right after the tick that wrote the draft: the save and the kill follow well inside
    # the next one (every 5 s).
    s.wait_until(drafted, "a checkpoint holding the edit as a draft", timeout=12,
                 detail=lambda: f"checkpoint {s.checkpoint()!r}")
    s.key(window, "ctrl+s")
    s.wait_for_accessible(app, SAVED + a)
    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")
    s.check_equal(open(a, encoding="utf-8").read(), TEXT, "the saved file")

    again = s.start_app()
    s.wait_for_window("a.txt — Velkaris", again)

    def names():
        return [n["name"] for n in s.accessible_tree(again) if n["name"]]

    # The restored tab has loaded once the status names its file, saved or not.
    s.wait_until(lambda: any(name.startswith((SAVED + a, "Изменено · " + a)) for name in names()), "a.txt loaded",
                 detail=lambda: repr(names()))
    # The file watch checks a loaded tab 250 ms after it loads; a draft taken for an outside
    # change would be moved out by then. Nothing may happen within this period.
    time.sleep(2)
    shown = names()
    s.check(not any(MOVED in name for name in shown), f"no draft moved out as an outside change: {shown!r}")
    s.check(not any(name.endswith(", изменено") for name in shown), f"no unsaved tab after the start: {shown!r}")
    s.check(SAVED + a in shown, f"a.txt shown unmodified: {shown!r}")
    s.check_equal(open(a, encoding="utf-8").read(), TEXT, "the file after the start")
    s.check_quiet(again)
