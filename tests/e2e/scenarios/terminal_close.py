"""Closing a terminal tab ends the shell with every process it started: a `sleep` sent to
the background is gone once the tab's close button is pressed."""

from velkaris_e2e import process_running, start_terminal


def scenario(s):
    app, window = start_terminal(s)
    pid_file = s.files / "sleep.pid"
    s.type_text(window, f"sleep 1000 & echo $! > {pid_file}")
    s.key(window, "Return")
    pid = int(s.wait_for_file(pid_file, contains=b"\n").decode().strip())
    s.check(process_running(pid), "the background sleep runs while the tab is open")

    s.click_accessible(app, "Закрыть вкладку", role="push button")
    s.wait_until(lambda: not process_running(pid), "the background sleep ended with the tab")
    s.check(app.running(), "the program still runs")
    s.check_quiet(app)
