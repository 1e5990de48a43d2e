"""A session that cannot be read is never written over and never stops new work. Twice on
a profile of its own: once with both pointer files ("latest.json", "previous.json")
overwritten with garbage, once with the checkpoints' manifests at mode 000 (the program then runs
without root's power to read them anyway). The start says "Сохранённое рабочее пространство
не удалось прочитать. Его файлы оставлены без изменений.", after one tick the damaged files
lie under "session/damaged-…" byte for byte, and text typed afterwards comes back at the
next start."""

import hashlib
import os
import time
from pathlib import Path

UNREADABLE = "Сохранённое рабочее пространство не удалось прочитать. Его файлы оставлены без изменений."
# Without the capabilities that let root read and search whatever the mode says.
NO_FILE_ACCESS_OVERRIDE = ["setpriv", "--inh-caps=-dac_override,-dac_read_search",
                           "--bounding-set=-dac_override,-dac_read_search"]


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def session_folder(profile):
    return next(Path(profile).glob("*/session"))


def run(s, variant):
    profile = s.root / f"profile-{variant}"
    profile.mkdir()
    env = {"VELKARIS_PROFILE_DIR": str(profile)}
    prefix = NO_FILE_ACCESS_OVERRIDE if variant == "mode-000" else None

    first = s.start_app(s.write_file(f"{variant}-old.txt", "old\n"), env=env, prefix=prefix)
    window = s.wait_for_window(f"{variant}-old.txt — Velkaris", first)
    # The accessibility bus is up from here on, so the next start's status is read in time:
    # the first checkpoint tick (5 s after the window opened) replaces it with its own notice.
    s.wait_for_accessible(first, f"{variant}-old.txt")
    s.close_window(window)
    s.check_equal(first.wait_exit(), 0, "exit code of the first run")
    session = session_folder(profile)

    watched = [session / "latest.json", session / "previous.json"]
    if variant == "garbage":
        for pointer in watched:
            pointer.write_bytes(b"\x00not a checkpoint name\xff")
    else:
        # Every checkpoint a pointer names is made unreadable: a first run that lived past a
        # checkpoint tick (a loaded machine) leaves a readable previous checkpoint, which the
        # start rightly falls back to.
        for pointer in watched:
            if pointer.exists():
                name = pointer.read_text(encoding="utf-8-sig").strip()
                os.chmod(session / name / "manifest.json", 0)
    before = {path.name: digest(path) for path in watched if path.exists()}

    second = s.start_app(env=env, prefix=prefix)
    s.wait_for_accessible(second, UNREADABLE)
    window = s.wait_for_window("Velkaris", second)
    # The home page lists the old file among the recent ones; no tab of it comes back.
    s.check_equal(s.window_title(window), "Velkaris", "the title with no tab restored")
    s.check(f"{variant}-old.txt, изменено" not in s.accessible_names(second), "the old tab is not shown")

    # The pointers are created and written one after the other in the new folder: it is set
    # aside once every one holds its bytes.
    def copied(folder):
        return all((folder / name).exists() and digest(folder / name) == sha for name, sha in before.items())

    def set_aside():
        return [folder for folder in session.glob("damaged-*") if copied(folder)]

    s.wait_until(lambda: len(set_aside()) == 1, "the damaged chain set aside after one tick",
                 detail=lambda: repr(sorted(p.name for p in session.iterdir())))

    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", second)
    s.type_text(window, "new work")
    s.wait_for_window("new work — Velkaris", second)
    s.close_window(window)
    s.check_equal(second.wait_exit(), 0, "exit code of the second run")

    third = s.start_app(env=env, prefix=prefix)
    s.wait_for_window("new work — Velkaris", third)
    s.wait_for_accessible(third, "new work, изменено")
    s.check(UNREADABLE not in s.accessible_names(third), "the fresh session reads")
    s.close_window(s.wait_for_window("new work — Velkaris", third))
    s.check_equal(third.wait_exit(), 0, "exit code of the third run")


def scenario(s):
    run(s, "garbage")
    run(s, "mode-000")
