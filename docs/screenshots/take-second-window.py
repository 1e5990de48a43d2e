"""Screenshot of a second window showing a file the first window has open: both share one
document, and the second one's minimap, line numbers and scroll bar are drawn beside it at
once. The minimaps of both windows are compared pixel by pixel.

Run from tests/e2e after a build (the end-to-end harness provides the X server):
    /usr/bin/python3 run_scenario.py --program ../../build/velkaris ../../docs/screenshots/take-second-window.py
"""

import subprocess
import time
from pathlib import Path

OUT = Path(__file__).resolve().parent


def scenario(s):
    lines = [f"{i:5d}  request {i % 97:02d} served in {(i * 37) % 900 + 12} ms by node-{i % 7}"
             + ("  " + "x" * (i % 30) if i % 5 == 0 else "") for i in range(1, 4001)]
    path = str(s.write_file("requests.txt", "\n".join(lines) + "\n"))
    app = s.start_app(path)
    first = s.wait_for_window("requests.txt — Velkaris", app)
    window = s.open_new_window(app, first)
    # A second start hands the file to the active window, which opens it over the same document.
    s.check_equal(s.start_app(path).wait_exit(), 0, "exit code of the second start")
    s.wait_until(lambda: s.window_title(window) == "requests.txt — Velkaris", "the file open in the second window")
    time.sleep(1)
    shot = OUT / "second-window-same-file.png"
    s.screenshot(shot, window)
    s.activate(first)
    time.sleep(1)
    own = s.root / "first-window.png"
    s.screenshot(own, first)
    strips = []
    for image in (shot, own):
        strip = s.root / f"{image.stem}-minimap.png"
        subprocess.run(["convert", str(image), "-crop", "80x590+990+110", "+repage", str(strip)], check=True)
        strips.append(strip)
    differ = subprocess.run(["compare", "-metric", "AE", *map(str, strips), "null:"], capture_output=True, text=True)
    s.check_equal(differ.stderr.strip(), "0", "pixels differing between the two windows' minimaps")
