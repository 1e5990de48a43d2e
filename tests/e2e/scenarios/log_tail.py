"""A log tab follows a file that a writer grows by 10,000 lines a second: with "Конец" on,
the newest line written shows within 1.5 s, and the program meanwhile uses under 20 % of one
core (its user and system time from /proc/<pid>/stat over five quiet seconds). What the page
shows is read from the page text's accessible name ("Текст лога · байты A–B из N").

e2e-serial
"""

import os
import re
import subprocess
import time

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
            time.sleep(delay)
"""


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line (11 and 12 after the name).
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


SHOWN = re.compile(r"Текст лога · байты [\d.]+–([\d.]+) из")


def shown_end(s, app):
    # Only names are read, up to the page text's: a whole-tree reading takes long enough on a
    # busy machine to count against the program's latency.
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
        # Let the writer and the follower settle, then time a few newest lines.
        s.wait_until(lambda: os.path.getsize(log) > 500_000, "the writer's first half second")
        latencies = []
        for _ in range(3):
            written = os.path.getsize(log)
            since = time.monotonic()
            s.wait_until(lambda: (shown_end(s, app) or 0) >= written, f"the page to reach byte {written}", timeout=10)
            latencies.append(time.monotonic() - since)
        # The median: one reading slowed by a busy machine (the accessibility queries share it)
        # does not fail the run, a follower that is late every time does.
        s.check(sorted(latencies)[1] < 1.5, f"the newest line shows within 1.5 s (took {latencies})")

        # Five seconds without accessibility readings: only the program's own work counts.
        before = cpu_seconds(app.pid)
        wall = time.monotonic()
        time.sleep(5)
        used = (cpu_seconds(app.pid) - before) / (time.monotonic() - wall)
        s.check(writer.poll() is None, "the writer still runs")
        s.check(used < 0.20, f"the program uses under 20 % of one core while following ({used:.1%})")
        print(f"log_tail: latencies {[round(x, 3) for x in latencies]} s, cpu {used:.1%} of one core")
        s.check_quiet(app)
    finally:
        writer.kill()
        writer.wait()
