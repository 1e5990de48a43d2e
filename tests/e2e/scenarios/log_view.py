"""A 1 GiB log opens in a log tab at its first 80-row page without being read whole; the
page keys and the toolbar's page commands move through it; a file over 100 MiB opens as a
log too when the profile says so. What the page shows is read from the page text's
accessible name ("Текст лога · байты A–B из N").

e2e-timeout: 240"""

import json
import os
import re

LINE = 64
BLOCK_LINES = 65536


def write_log(path, size):
    # Fixed-width lines, so every page boundary is known: page n starts at n × 80 × 64.
    lines = []
    for i in range(BLOCK_LINES):
        level = ("INFO", "WARN", "ERROR", "DEBUG")[i % 4]
        head = f"2026-12-14 10:{(i // 60) % 60:02d}:{i % 60:02d}.000 [{level}] svc-{i % 7:02d} item={i:08d}"
        lines.append(head.ljust(LINE - 1, ".") + "\n")
    block = "".join(lines).encode("ascii")
    assert len(block) == LINE * BLOCK_LINES and size % len(block) == 0
    with open(path, "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)


def grouped(value):
    return f"{value:,}".replace(",", ".")


def page_name(start, end, length):
    return f"Текст лога · байты {grouped(start)}–{grouped(end)} из {grouped(length)}"


def scenario(s):
    profile = s.profile / "zeth-demo"
    profile.mkdir(parents=True, exist_ok=True)
    (profile / "settings.json").write_text(json.dumps({"open_large_files_as_log": True}))

    size = 1 << 30
    page = 80 * LINE
    big = s.files / "big.log"
    write_log(big, size)
    try:
        app = s.start_app(str(big))
        window = s.wait_for_window("big.log — Velkaris", app)
        s.wait_for_accessible(app, "Строк на странице · 80")
        first = page_name(0, page, size)
        s.wait_for_accessible(app, first)

        def shows(start, end=None):
            s.wait_for_accessible(app, page_name(start, start + page if end is None else end, size))

        # The page keys, in the page text.
        s.click_accessible(app, first)
        s.key(window, "Next")
        shows(page)
        s.key(window, "Next")
        shows(2 * page)
        s.key(window, "Prior")  # "Назад" retraces the step it came from
        shows(page)
        s.key(window, "ctrl+End")
        shows(size - page, size)
        s.key(window, "Next")  # the last page: consumed, nothing changes
        s.key(window, "ctrl+Home")
        shows(0)

        # The toolbar's page commands.
        s.click_accessible(app, "Следующая страница", "push button")
        shows(page)
        s.click_accessible(app, "Следующая страница", "push button")
        shows(2 * page)
        s.click_accessible(app, "В начало лога", "push button")
        shows(0)
        s.click_accessible(app, "Предыдущая страница", "push button")
        shows(2 * page)
        s.click_accessible(app, "Конец")
        shows(size - page, size)
        s.click_accessible(app, "50%", "push button")

        def middle():
            for name in s.accessible_names(app):
                m = re.match(r"Текст лога · байты ([\d.]+)–", name)
                if m and size // 2 <= int(m.group(1).replace(".", "")) <= size // 2 + LINE:
                    return True
            return False

        s.wait_until(middle, "the page at the middle of the file")

        # A file over 100 MiB that is not named as a log opens as one by the profile's choice.
        data = s.files / "big.dat"
        write_log(data, 120 * 1024 * 1024)
        second = s.start_app(str(data))
        s.check_equal(second.wait_exit(), 0, "exit code of the second start")
        s.wait_for_accessible(app, page_name(0, page, 120 * 1024 * 1024))
        s.check("Просмотр логов пока недоступен." not in s.accessible_names(app), "no refusal is shown")
        s.check_quiet(app)
        s.check_quiet(second)
    finally:
        for path in (big, s.files / "big.dat"):
            if path.exists():
                os.remove(path)
