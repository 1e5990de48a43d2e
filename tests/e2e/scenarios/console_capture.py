"""A shell's output followed as a log: in a terminal tab a loop prints dated lines; "Инструменты"
→ "Терминал" → "Подключиться к консоли…" with that shell's PID opens a console tab whose
capture file (private, in the temporary folder) holds every line once and in order; "Режим
лога" switches between the log view and the console text view; closing the tab stops the
capture worker and deletes the file, while the shell goes on."""

import os
import re
import stat

from velkaris_e2e import start_terminal


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as status:
            return status.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def capture_workers(shell_pid):
    """Processes running the capture worker for the shell."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except OSError:
            continue
        if b"--read-console-buffer" in arguments and str(shell_pid).encode() in arguments and running(entry):
            found.append(int(entry))
    return found


def ticks(path):
    try:
        with open(path, "rb") as capture:
            text = capture.read().decode()
    except FileNotFoundError:
        return []
    return [int(number) for number in re.findall(r"^2026-12-13 10:00:00 INFO tick (\d+)\r\n", text, re.M)]


def scenario(s):
    app, window = start_terminal(s)
    pid_file = s.files / "shell.pid"
    s.type_text(window, f"echo $$ > {pid_file}")
    s.key(window, "Return")
    shell = int(s.wait_for_file(pid_file, contains=b"\n").decode().strip())
    s.type_text(window, 'for i in $(seq 100000); do echo "2026-12-13 10:00:00 INFO tick $i"; sleep 0.01; done')
    s.key(window, "Return")

    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Терминал")
    s.click_accessible(app, "Подключиться к консоли…")
    prompt = s.wait_for_window("Подключиться к консоли — Velkaris", app)
    s.type_text(prompt, str(shell))
    s.key(prompt, "Return")
    s.wait_for_accessible(app, "Режим лога", role="check box")

    captures = lambda: [s.root / name for name in os.listdir(s.root) if re.fullmatch(r"velkaris-console-[0-9a-f]{32}\.log", name)]
    s.wait_until(lambda: len(captures()) == 1, "one capture file in the temporary folder")
    path = captures()[0]
    s.check_equal(stat.S_IMODE(os.stat(path).st_mode), 0o600, "the capture file's mode")
    s.wait_until(lambda: len(ticks(path)) >= 60, "sixty lines captured", timeout=30)
    numbers = ticks(path)
    s.check_equal(numbers, list(range(numbers[0], numbers[0] + len(numbers))), "captured lines, each once and in order")
    workers = capture_workers(shell)
    s.check_equal(len(workers), 1, "capture workers for the shell")

    # The log view comes first; "Режим лога" switches to the console text view and back.
    s.check("Текст консоли" not in s.accessible_names(app), "the log view shows first")
    s.click_accessible(app, "Режим лога", role="check box")
    s.wait_for_accessible(app, "Текст консоли")
    s.click_accessible(app, "Режим лога", role="check box")
    s.wait_until(lambda: "Текст консоли" not in s.accessible_names(app), "back in the log view")
    s.check(len(ticks(path)) > len(numbers), "the capture goes on across the switches")

    s.key(window, "ctrl+w")
    s.wait_until(lambda: not os.path.exists(path), "the capture file deleted with the tab")
    s.wait_until(lambda: not any(running(worker) for worker in workers), "the capture worker stopped")
    s.check(running(shell), "the shell goes on")
    s.check(app.running(), "the program still runs")
    s.check_quiet(app)
