"""A new untitled tab's text survives a kill: Ctrl+N, type "hello", wait for the checkpoint
that holds it, kill the program outright; the latest checkpoint then still reads, listing one
untitled tab whose draft holds "hello"."""

import os
import signal


def scenario(s):
    app = s.start_app()
    window = s.wait_for_window("Velkaris", app)
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, "hello")
    s.wait_for_window("hello — Velkaris", app)

    def drafts():
        checkpoint = s.checkpoint() or {}
        return sorted((text for text in checkpoint.get("drafts", {}).values()), key=str)

    s.wait_until(lambda: drafts() == ["hello"], "a checkpoint holding the draft \"hello\"", timeout=20,
                 detail=lambda: repr(drafts()))
    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")

    checkpoint = s.checkpoint()
    s.check(checkpoint is not None, "the checkpoint reads after the kill")
    tabs = checkpoint["tabs"]
    s.check_equal(len(tabs), 1, "tabs in the checkpoint")
    s.check(not tabs[0].get("path"), "the tab is untitled")
    s.check_equal(checkpoint["drafts"].get(tabs[0]["id"]), "hello", "the tab's draft")
