"""Runs one end-to-end scenario: run_scenario.py --program PATH [--artifacts DIR] SCENARIO.py

Exit code 0 when the scenario passes, 1 when it fails or the harness cannot run. On a
failure it prints what was expected and seen, every program start's standard error and
exit state, and saves a screenshot of the screen into the artifacts folder.
"""

import argparse
import importlib.util
import os
import re
import signal
import sys
import time
import traceback
from pathlib import Path
from textwrap import indent

# The source tree stays clean: no __pycache__ beside the scenarios.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import velkaris_e2e  # noqa: E402


def load(path):
    found = importlib.util.spec_from_file_location(Path(path).stem, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    if not hasattr(module, "scenario"):
        raise velkaris_e2e.HarnessError(f"{path} defines no scenario(s) function")
    return module


def on_signal(number, _frame):
    # SIGTERM and SIGINT unwind through the session's close, which ends its processes.
    raise SystemExit(128 + number)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the velkaris executable")
    parser.add_argument("--artifacts", help="folder for failure screenshots")
    parser.add_argument("--keep", action="store_true", default=bool(os.environ.get("VELKARIS_E2E_KEEP")),
                        help="keep the scenario's folder (also VELKARIS_E2E_KEEP=1)")
    parser.add_argument("scenario")
    options = parser.parse_args()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    name = Path(options.scenario).stem
    started = time.monotonic()
    try:
        module = load(options.scenario)
        with velkaris_e2e.Session(options.program, name, options.artifacts, options.keep) as session:
            try:
                module.scenario(session)
            except BaseException as error:
                report_failure(session, name, options.artifacts, error)
                return 1
    except velkaris_e2e.HarnessError as error:
        print(f"FAIL {name}: the harness could not run: {error}", file=sys.stderr)
        return 1
    print(f"PASS {name} ({time.monotonic() - started:.1f} s)")
    return 0


def report_failure(session, name, artifacts, error):
    if isinstance(error, velkaris_e2e.ScenarioFailure):
        where = traceback.extract_tb(error.__traceback__)
        line = next((f"{Path(f.filename).name}:{f.lineno}" for f in reversed(where)
                     if f.filename.endswith(f"{name}.py")), "")
        print(f"FAIL {name}: {error}" + (f" ({line})" if line else ""), file=sys.stderr)
    else:
        print(f"FAIL {name}: {type(error).__name__}: {error}", file=sys.stderr)
        traceback.print_exception(error, file=sys.stderr)
    services = ", ".join(f"{name} " + ("running" if process.poll() is None else f"exit code {process.returncode}")
                         for name, process in session._services)
    print(f"  services: {services}", file=sys.stderr)
    # Where the keys went: a menu or window that lost the focus shows here.
    active = session.xdotool("getactivewindow", check=False).strip() or "none"
    focus = session.xdotool("getwindowfocus", "-f", check=False).strip() or "none"
    print(f"  active window: {active}, keyboard focus: {focus}", file=sys.stderr)
    # A window that is shown but never mapped waits on the window manager: where it is.
    for service, process in session._services:
        if service == "openbox" and process.poll() is None:
            frames = [line.strip() for line in velkaris_e2e.thread_stacks(process.pid, frames=10).splitlines()
                      if line.startswith("  #")]
            print(f"  openbox: {' < '.join(frames) or 'no stack'}", file=sys.stderr)
    for app in session._apps:
        print(f"  {app.describe()}", file=sys.stderr)
        if app.running():
            windows = session.xdotool("search", "--pid", str(app.pid), check=False).split()
            states = ", ".join(window_state(session, window) for window in windows)
            print(f"    its X windows, mapped or not: {len(windows)} ({states})", file=sys.stderr)
            print(indent(velkaris_e2e.thread_stacks(app.pid), "    "), file=sys.stderr)
    if artifacts and not isinstance(error, (KeyboardInterrupt, SystemExit)):
        try:
            shot = session.screenshot(Path(artifacts) / f"{name}-failure.png")
            print(f"  screenshot: {shot}", file=sys.stderr)
        except Exception as shot_error:  # the display itself may be what failed
            print(f"  no screenshot: {shot_error}", file=sys.stderr)


def window_state(session, window):
    """"0x… IsViewable 900x600": an X window's map state and size, as the server has them."""
    out = session._run(["xwininfo", "-id", window], check=False)
    state = re.search(r"Map State: (\w+)", out)
    width, height = re.search(r"Width: (\d+)", out), re.search(r"Height: (\d+)", out)
    size = f" {width[1]}x{height[1]}" if width and height else ""
    return f"{int(window):#x} {state[1] if state else 'unknown'}{size}"


if __name__ == "__main__":
    sys.exit(main())
