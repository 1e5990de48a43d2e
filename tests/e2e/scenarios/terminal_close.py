"""Closing a terminal tab ends the shell with every process it started: a `sleep` sent to
the background is gone once the tab's close button is pressed."""


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def scenario(s):
    app = s.start_app(env={"SHELL": "/bin/bash"})
    window = s.wait_for_window("Velkaris", app)
    s.wait_for_home_page(app)
    s.key(window, "ctrl+grave")
    s.wait_for_accessible(app, "Ввод терминала")
    pid_file = s.files / "sleep.pid"
    s.type_text(window, f"sleep 1000 & echo $! > {pid_file}")
    s.key(window, "Return")
    pid = int(s.wait_for_file(pid_file, contains=b"\n").decode().strip())
    s.check(running(pid), "the background sleep runs while the tab is open")

    s.click_accessible(app, "Закрыть вкладку", role="push button")
    s.wait_until(lambda: not running(pid), "the background sleep ended with the tab")
    s.check(app.running(), "the program still runs")
    s.check_quiet(app)
