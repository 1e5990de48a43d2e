"""A new untitled tab's text survives a kill: Ctrl+N, type "hello", wait past the 5 s tick,
kill the program outright; the latest checkpoint lists one untitled tab whose draft holds
"hello"."""

import os
import signal
import time


def scenario(s):
    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, "hello")
    s.wait_for_window("hello — Velkaris", app)
    time.sleep(6)  # one tick of the session checkpoint, and a second
    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")

    checkpoint = s.checkpoint()
    s.check(checkpoint is not None, "the checkpoint reads after the kill")
    tabs = checkpoint["tabs"]
    s.check_equal(len(tabs), 1, "tabs in the checkpoint")
    s.check(not tabs[0].get("path"), "the tab is untitled")
    s.check_equal(checkpoint["drafts"].get(tabs[0]["id"]), "hello", "the tab's draft")
