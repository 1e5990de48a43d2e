"""A log of 160 MiB opens with its line index paused; "Действия" → "Индексировать весь
файл" counts it in the background, and the status line then reads "Всего строк · " with the
count `wc -l` gives, one more for the last line, which has no line break."""

import json
import os
import subprocess

LINE = 64
BLOCK_LINES = 65536


def grouped(value):
    return f"{value:,}".replace(",", ".")


def write_log(path, size):
    lines = []
    for i in range(BLOCK_LINES):
        level = ("INFO", "WARN", "ERROR", "DEBUG")[i % 4]
        head = f"2026-12-14 10:{(i // 60) % 60:02d}:{i % 60:02d}.000 [{level}] svc-{i % 7:02d} item={i:08d}"
        lines.append(head.ljust(LINE - 1, ".") + "\n")
    block = "".join(lines).encode("ascii")
    with open(path, "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)
        f.write(b"2026-12-14 11:00:00.000 [INFO] the last line has no break")


def scenario(s):
    # Large files open as logs without asking.
    profile = s.profile / "zeth-demo"
    profile.mkdir(parents=True, exist_ok=True)
    (profile / "settings.json").write_text(json.dumps({"open_large_files_as_log": True}))
    big = s.files / "big.log"
    write_log(big, 160 * 1024 * 1024)
    try:
        counted = int(subprocess.run(["wc", "-l", str(big)], check=True, capture_output=True, text=True)
                      .stdout.split()[0])
        app = s.start_app(str(big))
        s.wait_for_window("big.log — Velkaris", app)
        s.wait_for_accessible(app, "Строк на странице · 80")
        # Paused: nothing counted yet, and no total.
        s.check(not any(n.startswith("Всего строк") for n in s.accessible_names(app)), "no total before the opt-in")

        s.click_accessible(app, "Действия")
        # The menu's first entry; the pop-up menu holds the keyboard while it is open.
        s.xdotool("key", "--delay", "150", "Down", "Return")
        s.wait_for_accessible(app, "Всего строк · " + grouped(counted + 1), timeout=120)
        s.check_quiet(app)
    finally:
        if big.exists():
            os.remove(big)
