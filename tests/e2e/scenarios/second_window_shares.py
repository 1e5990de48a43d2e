"""A second window opening a large file the first window shows takes the first window's
document instead of reading the file again: the program reads far less than the file's size
for it, and an edit typed in the second window is saved by the first."""

import time

FILE_BYTES = 32 * 1024 * 1024


def bytes_read(app):
    with open(f"/proc/{app.pid}/io") as io:
        for line in io:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar in /proc/PID/io")


def scenario(s):
    line = "0123456789 shared text of a large file, read once by the first window\n"
    path = s.write_file("large.txt", line * (FILE_BYTES // len(line)))
    app = s.start_app(str(path))
    first = s.wait_for_window("large.txt — Velkaris", app)
    window = s.open_new_window(app, first)
    # Let the new window settle before counting.
    time.sleep(0.5)
    before = bytes_read(app)
    s.check_equal(s.start_app(str(path)).wait_exit(), 0, "exit code of the second start")
    s.wait_until(lambda: s.window_title(window) == "large.txt — Velkaris", "the file open in the second window")
    read = bytes_read(app) - before
    s.check(read < FILE_BYTES // 4, f"the second window read {read} bytes for a file of {FILE_BYTES}")

    s.key(window, "ctrl+Home")
    s.type_text(window, "edited ")
    s.activate(first)
    s.key(first, "ctrl+s")
    s.wait_until(lambda: path.read_bytes()[:20] == b"edited 0123456789 sh", "the second window's edit saved by the first")
    s.check_quiet(app)
