"""Typed text is in the profile within one session tick: after typing into a tab the latest
checkpoint soon lists the tab with a draft holding the text, and it is still there, readable,
after the program is killed outright (no close, no chance to save)."""

import os
import signal


def scenario(s):
    path = str(s.write_file("notes.txt", ""))
    app = s.start_app(path)
    window = s.wait_for_window("notes.txt — Velkaris", app)
    _, _, width, height = window.geometry()
    s.click(window, width // 2, height // 2)  # into the editor
    s.type_text(window, "hello")

    def typed():
        checkpoint = s.checkpoint()
        return checkpoint and "hello" in checkpoint["drafts"].values()

    # The tick runs every 5 s; a checkpoint holding the text must follow within two ticks.
    s.wait_until(typed, "a checkpoint holding the typed text", timeout=12,
                 detail=lambda: f"checkpoint {s.checkpoint()!r}")
    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")

    checkpoint = s.checkpoint()
    s.check(checkpoint is not None, "the checkpoint reads after the kill")
    tabs = checkpoint["tabs"]
    s.check_equal(len(tabs), 1, "tabs in the checkpoint")
    s.check_equal(tabs[0].get("path"), path, "the tab's file")
    s.check_equal(checkpoint["drafts"].get(tabs[0]["id"]), "hello", "the tab's draft")
