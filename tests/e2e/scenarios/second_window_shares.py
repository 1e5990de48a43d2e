"""A second window ("Файл → Новое окно") restoring a large file the first window shows takes
the first window's document instead of reading the file again: the program reads far less than
the file's size for it, neither to open it nor to start watching it, and an edit typed in the
second window is saved by the first."""

import json
import os

FILE_BYTES = 32 * 1024 * 1024
# A time the file never has by itself: the tab's stamp shows it once the first window's
# watch has checked the file after it was set.
TOUCHED = (1577934245, 1577934245)  # 2020-01-02 03:04:05 UTC
TOUCHED_TEXT = "2020-01-02T03:04:05"


def bytes_read(app):
    with open(f"/proc/{app.pid}/io") as io:
        for line in io:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar in /proc/PID/io")


def tabs_of(s, path):
    """The tabs of the file in the latest checkpoints of every window (each window has its
    own), read from their manifests alone: the drafts of a 32 MiB text are not read."""
    tabs = []
    for latest in sorted(s.profile.glob("**/session/latest.json")):
        try:
            name = latest.read_text(encoding="utf-8-sig").strip()
            manifest = json.loads((latest.parent / name / "manifest.json").read_text(encoding="utf-8-sig"))
        except (OSError, ValueError):
            continue
        tabs += [tab for tab in manifest.get("tabs") or [] if tab.get("path") == path]
    return tabs


def stamped_times(s, path):
    """The file's modification times in the latest checkpoint's tabs of it."""
    return [(tab.get("stamp") or {}).get("last_write_utc", "") for tab in tabs_of(s, path)]


def shown_editors(s, app):
    return len([n for n in s.accessible_tree(app) if n["name"] == "Текст" and n["showing"]])


def scenario(s):
    line = "0123456789 shared text of a large file, read once by the first window\n"
    path = s.write_file("large.txt", line * (FILE_BYTES // len(line)))
    app = s.start_app(str(path))
    first = s.wait_for_window("large.txt — Velkaris", app)
    s.wait_for_editor(app)
    # The first window's reading ends with its watch's check of the file. A new time on the
    # file makes that watch check it once more (or for the first time) and take the time into
    # the tab's stamp, which the next checkpoint shows: from then on the window reads nothing.
    os.utime(path, TOUCHED)
    s.wait_until(lambda: any(t.startswith(TOUCHED_TEXT) for t in stamped_times(s, str(path))),
                 "the first window's stamp with the file's new time in a checkpoint", timeout=30,
                 detail=lambda: repr(stamped_times(s, str(path))))
    before = bytes_read(app)
    # The new window restores a copy of the first window's session, this file's tab with it.
    window = s.open_new_window(app, first)
    s.wait_until(lambda: s.window_title(window) == "large.txt — Velkaris", "the file open in the second window")
    s.wait_until(lambda: shown_editors(s, app) == 2, "an editor in each window",
                 detail=lambda: f"{shown_editors(s, app)} shown editors")
    s.key(window, "ctrl+Home")
    s.type_text(window, "edited ")
    # A watch that checked the file at its start would read it a quarter of a second after the
    # tab opened; the checkpoint that holds the edit comes a whole interval later.
    s.wait_until(lambda: len([tab for tab in tabs_of(s, str(path)) if tab.get("draft_ref")]) == 2,
                 "both windows' checkpoints with the edit as a draft", timeout=30,
                 detail=lambda: repr([(tab.get("draft_ref") or "")[-20:] for tab in tabs_of(s, str(path))]))
    read = bytes_read(app) - before
    s.check(read < FILE_BYTES // 4, f"the second window read {read} bytes for a file of {FILE_BYTES}")

    s.activate(first)
    s.key(first, "ctrl+s")
    s.wait_until(lambda: path.read_bytes()[:20] == b"edited 0123456789 sh", "the second window's edit saved by the first")
    s.check_quiet(app)
