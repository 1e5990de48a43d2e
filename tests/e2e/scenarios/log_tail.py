"""A log tab follows a file that a writer grows by 10,000 lines a second: with "Конец" on, the
page keeps reaching the newest bytes, three times in a row each a size the file reached after
the page last caught up, while the writer goes on. What the page shows is read from the page
text's accessible name ("Текст лога · байты A–B из N"). How fast it follows and what share
of a processor it takes meanwhile is measured by bench/logs/tail, beside its baselines."""

import os
import re
import subprocess

WRITER = r"""
import sys, time
path = sys.argv[1]
per_tick = 100  # lines every 10 ms: 10,000 a second
n = 0
start = time.monotonic()
with open(path, "ab", buffering=0) as f:
    tick = 0
    while True:
        chunk = b"".join(
            b"2026-12-14 10:00:00.000 [INFO] writer line=%09d ......................\n" % (n + i)
            for i in range(per_tick))
        f.write(chunk)
        n += per_tick
        tick += 1
        delay = start + tick * 0.01 - time.monotonic()
        if delay > 0:
            time.sleep(delay)  # the writer's own pace, in its own process
"""


SHOWN = re.compile(r"Текст лога · байты [\d.]+–([\d.]+) из")


def shown_end(s, app):
    # Only names are read, up to the page text's: quicker than a whole tree on a busy machine.
    name = s.first_accessible_name(app, lambda text: SHOWN.match(text) is not None)
    return int(SHOWN.match(name).group(1).replace(".", "")) if name else None


def scenario(s):
    log = s.write_file("grow.log", b"2026-12-14 09:59:59.000 [INFO] start\n" * 200)
    app = s.start_app(str(log))
    s.wait_for_window("grow.log — Velkaris", app)
    s.wait_for_accessible(app, "Строк на странице · 80")
    s.click_accessible(app, "Конец")

    writer = subprocess.Popen(["/usr/bin/python3", "-c", WRITER, str(log)], env=s.app_env())
    try:
        s.wait_until(lambda: os.path.getsize(log) > 500_000, "the writer's first half second")
        for _ in range(3):
            written = os.path.getsize(log)
            s.wait_until(lambda: (shown_end(s, app) or 0) >= written, f"the page to reach byte {written}",
                         timeout=30, detail=lambda: f"the page ends at {shown_end(s, app)}")
            s.check(writer.poll() is None, "the writer still runs")
        s.check_quiet(app)
    finally:
        writer.kill()
        writer.wait()
