"""Helpers for end-to-end scenarios: the real program on a private X server.

A scenario is a function `scenario(s)` that receives a `Session`. The session owns a
virtual X server with a window manager, a private D-Bus session bus (which starts the
accessibility bus on demand), and fresh HOME, XDG and profile folders. It checks the
program only from outside: windows and their titles, accessible names, files, standard
error and exit codes. Every process it starts ends with it.
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent

# Waits are bounded; they are generous because a loaded machine can take seconds to map a
# window, and a passing scenario never waits for the full time.
DEFAULT_TIMEOUT = float(os.environ.get("VELKARIS_E2E_TIMEOUT", "15"))
# The wait for a start's first window. A scenario's profile is new, so every start begins by
# writing the carried libraries' cache through to the disk (a few fdatasync calls on the main
# thread); on a machine whose disk is still writing back gigabytes (a build, the generated
# logs of other scenarios) each call can take seconds.
START_TIMEOUT = max(DEFAULT_TIMEOUT, float(os.environ.get("VELKARIS_E2E_START_TIMEOUT", "60")))
# Each poll of a window or file costs a tool start or two, and a walk of the accessible tree
# hundreds of bus calls: a wait polls every tenth of a second at first, then, once it has
# lasted LONG_WAIT, every POLL_INTERVAL_LONG, so a wait of minutes does not load the machine
# that its other scenarios share.
POLL_INTERVAL = 0.1
LONG_WAIT = 3.0
POLL_INTERVAL_LONG = 0.5

SCREEN_SIZE = "1280x800x24"

# The accessible name of the text editor's text view.
EDITOR_NAME = "Текст"

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def write_padded_log(path, lines, level="INFO", width=64):
    """Writes `lines` log records of `width` bytes each (line break included), numbered from
    0, one second apart, so a page's offset is a plain multiple of the width."""
    with open(path, "wb") as f:
        for i in range(lines):
            head = f"2026-12-14 10:{(i // 60) % 60:02d}:{i % 60:02d}.000 [{level}] item={i:08d}"
            f.write((head.ljust(width - 1, ".") + "\n").encode("ascii"))


def start_page_edit(session, lines):
    """Opens a padded log of `lines` records ("big.log") and changes the first byte of its
    first page to "X" in the page editor, unsaved. Returns (app, window, log path, a copy of
    the log from before, the log's inode from before)."""
    log = session.files / "big.log"
    write_padded_log(log, lines)
    before = session.files / "before.bin"
    shutil.copyfile(log, before)
    inode = os.stat(log).st_ino
    app = session.start_app(str(log))
    window = session.wait_for_window("big.log — Velkaris", app)
    session.wait_for_accessible(app, "Строк на странице · 80")
    session.click_accessible(app, "Редактировать", role="push button")
    session.wait_for_accessible(app, "Только чтение", role="push button")
    session.wait_for_accessible(app, "Сохранить", role="push button")
    # The editor has the focus with the caret at the page's start: the first byte changes.
    session.key(window, "Delete")
    session.type_text(window, "X")
    return app, window, log, before, inode


def toggle_log_mode(session, app, window):
    """"Режим лога" from the first tab's header menu, where for an untitled tab it is the last
    entry but one."""
    session.click(window, 40, 54, button=3)
    session.wait_for_menus(app, 1)
    session.key(window, "Up", "Up", "Return")


def log_text_name(session, app):
    """The accessible name of the log view's page text ("Текст лога · байты 0–…"), or None."""
    found = [n["name"] for n in session.accessible_tree(app) if n["name"].startswith("Текст лога · байты 0–")]
    return found[0] if found else None


def check_first_byte_saved(session, before, log):
    """The saved log differs from the copy only in its first byte, now "X", and no staging
    file or save lock stays beside it."""
    diff = subprocess.run(["cmp", "-l", str(before), str(log)], capture_output=True, text=True)
    session.check_equal(diff.stdout.split(), ["1", "62", "130"], "the bytes cmp finds changed (position, old, new in octal)")
    session.check_equal(sorted(p.name for p in log.parent.iterdir() if p.name.startswith(".")), [],
                        "files left beside the log")


def process_running(pid):
    """Whether the process `pid` runs (a zombie, already ended, does not)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def start_terminal(session):
    """Starts the program with bash as the shell and opens a terminal tab (Ctrl+`).
    Returns (app, window) once the tab's input box is there."""
    app = session.start_app(env={"SHELL": "/bin/bash"})
    window = session.wait_for_window("Velkaris", app)
    session.wait_for_home_page(app)
    session.key(window, "ctrl+grave")
    session.wait_for_accessible(app, "Ввод терминала")
    return app, window


def die_with_parent():
    # A harness killed outright (a test time-out) takes its children with it; descendants
    # further down are found by their run marker (see Session._kill_marked). Also used by
    # tests/common/run-on-xvfb.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class ScenarioFailure(AssertionError):
    """A check of the scenario failed; the message says what was expected and what was seen."""


class HarnessError(RuntimeError):
    """The harness itself could not run (a tool is missing, the X server did not start)."""


def _require(tool):
    path = shutil.which(tool)
    if not path:
        raise HarnessError(f"'{tool}' is not installed; run scripts/setup")
    return path


class App:
    """One start of the program: its process, standard output and error (kept in files)."""

    def __init__(self, process, name, stdout_path, stderr_path, args):
        self.process = process
        self.name = name
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path
        self.args = args
        self.window_shown = False  # whether a wait has found a window of this start

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def stderr(self):
        return self.stderr_path.read_text(encoding="utf-8", errors="replace")

    def stdout(self):
        return self.stdout_path.read_text(encoding="utf-8", errors="replace")

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """The exit code (negative: killed by that signal); fails when it still runs."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise ScenarioFailure(f"{self.name} still runs {timeout:g} s later (args {self.args})") from None

    def describe(self):
        state = "running" if self.running() else f"exit code {self.process.returncode}"
        err = self.stderr().strip()
        return f"{self.name} (pid {self.pid}, {state}), stderr: " + (repr(err[-2000:]) if err else "empty")


class Window:
    """A top-level X window, by id."""

    def __init__(self, session, wid):
        self.session = session
        self.id = int(wid)

    @property
    def hex(self):
        return f"0x{self.id:08x}"

    def title(self):
        return self.session.window_title(self)

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        out = self.session.xdotool("getwindowgeometry", "--shell", str(self.id))
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return self.id

    def __repr__(self):
        return f"Window({self.hex})"


class Session:
    """Everything one scenario runs in. Use as a context manager; `close()` ends it all."""

    def __init__(self, program, name="scenario", artifacts=None, keep=False):
        self.program = os.path.abspath(program)
        if not os.access(self.program, os.X_OK):
            raise HarnessError(f"the program {self.program} does not exist or cannot run; build it first")
        self.name = name
        self.artifacts = Path(artifacts) if artifacts else None
        self.keep = keep
        self.root = Path(tempfile.mkdtemp(prefix=f"velkaris-e2e-{name}-"))
        self.marker = self.root.name
        self.files = self.root / "files"
        self.home = self.root / "home"
        self.runtime = self.root / "runtime"
        self.profile = self.root / "profile"
        self.logs = self.root / "logs"
        for folder in (self.files, self.home, self.logs):
            folder.mkdir()
        self.runtime.mkdir(mode=0o700)
        os.chmod(self.runtime, 0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "TMPDIR": str(self.root),
            "VELKARIS_E2E_RUN": self.marker,
        }
        # Sanitizer settings of an instrumented build reach the program unchanged.
        for key, value in os.environ.items():
            if key.endswith("SAN_OPTIONS"):
                self.env[key] = value
        for folder in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            Path(self.env[folder]).mkdir(parents=True, exist_ok=True)
        self._services = []  # (name, Popen), stopped last, in reverse order
        self._apps = []
        self._log_count = 0
        self._accessibility = None
        self._bound_characters = set()
        self.display = None

    # ---- life cycle ------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        """Starts the X server, the window manager and the session bus."""
        for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl", "dbus-daemon"):
            _require(tool)
        self._start_display()
        self._start_bus()
        self._start_window_manager()

    def _spawn(self, name, argv, env=None, cwd=None, stdout=None, pass_fds=()):
        self._log_count += 1
        err_path = self.logs / f"{self._log_count:02d}-{name}.err"
        with open(err_path, "wb") as err:
            out = stdout if stdout is not None else subprocess.DEVNULL
            process = subprocess.Popen(
                argv, env=env or self.env, cwd=cwd or self.root, stdin=subprocess.DEVNULL,
                stdout=out, stderr=err, pass_fds=pass_fds, preexec_fn=die_with_parent,
                start_new_session=True)
        return process, err_path

    def _start_display(self):
        read_end, write_end = os.pipe()
        try:
            # No auto-repeat ("-r"): xdotool presses and releases each key as two requests,
            # and a loaded machine that stalls it (or the server) between them for the repeat
            # delay would turn one Down into two and walk a menu one entry too far.
            process, err_path = self._spawn(
                "Xvfb",
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN_SIZE,
                 "-nolisten", "tcp", "-noreset", "-r", "+extension", "XTEST"],
                pass_fds=(write_end,))
            self._services.append(("Xvfb", process))
            os.close(write_end)
            write_end = -1
            number = read_display_number(read_end, DEFAULT_TIMEOUT, lambda: err_path.read_text(errors="replace"))
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        self.display = number
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        address = f"unix:path={self.runtime}/bus"
        process, err_path = self._spawn(
            "dbus-daemon",
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog", "--address=" + address,
             "--print-address=1"],
            stdout=subprocess.PIPE)
        self._services.append(("dbus-daemon", process))
        ready, _, _ = select.select([process.stdout], [], [], DEFAULT_TIMEOUT)
        line = process.stdout.readline().decode().strip() if ready else ""
        if not line:
            raise HarnessError("the session bus did not start: " + err_path.read_text(errors="replace"))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = line

    def _start_window_manager(self):
        # openbox's own configuration, less its desktop switching on Ctrl+Alt+Up and
        # Ctrl+Alt+Down: those keys add carets in the editor.
        argv = ["openbox", "--sm-disable"]
        system_rc = Path("/etc/xdg/openbox/rc.xml")
        if system_rc.exists():
            rc = re.sub(r'\s*<keybind key="C-A-(Up|Down)">.*?</keybind>', "", system_rc.read_text(), flags=re.S)
            (self.root / "openbox-rc.xml").write_text(rc)
            argv += ["--config-file", str(self.root / "openbox-rc.xml")]
        process, err_path = self._spawn("openbox", argv)
        self._services.append(("openbox", process))

        def announced():
            if process.poll() is not None:
                raise HarnessError("openbox ended: " + err_path.read_text(errors="replace"))
            out = self._run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
            return "window id" in out

        self.wait_until(announced, "the window manager to start", error=HarnessError)
        # openbox names itself before it has finished starting: a window a program maps in
        # between can stay unmapped for good (the program then waits in its event loop with
        # no window on screen). A window of our own, mapped until openbox shows it, proves it
        # handles map requests before the program starts.
        x, dpy = _open_display(self.env["DISPLAY"], "probe the window manager")
        try:
            x.XDefaultRootWindow.restype = ctypes.c_ulong
            x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            x.XCreateSimpleWindow.restype = ctypes.c_ulong
            x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
                [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
            x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            x.XFlush.argtypes = [ctypes.c_void_p]
            probe = x.XCreateSimpleWindow(dpy, x.XDefaultRootWindow(dpy), 0, 0, 16, 16, 0, 0, 0)

            def shown():
                if process.poll() is not None:
                    raise HarnessError("openbox ended: " + err_path.read_text(errors="replace"))
                x.XMapWindow(dpy, probe)  # again each time: a request it dropped is asked anew
                x.XFlush(dpy)
                out = self._run(["xwininfo", "-id", hex(probe)], check=False)
                return "IsViewable" in out

            self.wait_until(shown, "the window manager to show a window", error=HarnessError)
            x.XDestroyWindow(dpy, probe)
            x.XFlush(dpy)
        finally:
            x.XCloseDisplay(dpy)

    def close(self):
        """Ends every process of the scenario and removes its folder (unless kept)."""
        for app in self._apps:
            stop_process_group(app.process, signal.SIGTERM, 3)
        for _, process in reversed(self._services):
            stop_process_group(process, signal.SIGTERM, 2)
        self._kill_marked()
        if self.keep:
            print(f"e2e: kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def _kill_marked(self):
        """Kills every process that still carries this scenario's marker in its environment:
        services started on demand (the accessibility bus and its registry) leave the
        harness's process tree."""
        needle = f"VELKARIS_E2E_RUN={self.marker}\0".encode()
        for _ in range(20):
            found = []
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or int(entry) == os.getpid():
                    continue
                try:
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if needle in f.read():
                            found.append(int(entry))
                except OSError:
                    continue
            if not found:
                return
            for pid in found:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(POLL_INTERVAL)

    # ---- running things ----------------------------------------------------------------

    def _run(self, argv, check=True, timeout=DEFAULT_TIMEOUT, env=None):
        # Short-lived tools get no parent-death signal: forking with a pre-exec hook costs
        # a tenth of a second on a loaded machine, and they end with the X server anyway.
        result = subprocess.run(argv, env=env or self.env, cwd=self.root, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout)
        if check and result.returncode != 0:
            raise HarnessError(f"{' '.join(argv)} failed ({result.returncode}): "
                               + result.stderr.decode(errors="replace").strip())
        return result.stdout.decode(errors="replace")

    def xdotool(self, *args, check=True):
        return self._run(["xdotool", *args], check=check)

    def app_env(self, extra=None):
        env = dict(self.env)
        env.update({
            "VELKARIS_PROFILE_DIR": str(self.profile),
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        for key, value in (extra or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = str(value)
        return env

    def start_app(self, *args, cwd=None, env=None, name=None, prefix=None):
        """Starts the program with these arguments in the scenario's environment. `env` adds
        variables (None removes one); `prefix` is a command that execs the program (such as
        `setpriv …`), so the App's pid is still the program's. Returns an App."""
        self._log_count += 1
        name = name or f"velkaris#{len(self._apps) + 1}"
        stem = self.logs / f"{self._log_count:02d}-{name.replace('#', '')}"
        out_path, err_path = stem.with_suffix(".out"), stem.with_suffix(".err")
        argv = [*(prefix or []), self.program, *map(str, args)]
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(argv, env=self.app_env(env), cwd=str(cwd or self.files),
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       preexec_fn=die_with_parent, start_new_session=True)
        app = App(process, name, out_path, err_path, list(map(str, args)))
        self._apps.append(app)
        return app

    def start_file_manager(self):
        """Starts a stand-in for the desktop's file manager on the scenario's bus
        (`fake_file_manager.py`) and waits until it owns its name. Returns the path of its
        call log: one line per ShowItems call, the call's URIs separated by tabs."""
        log = self.root / "file-manager-calls.log"
        script = Path(__file__).resolve().parent / "fake_file_manager.py"
        process, err_path = self._spawn("file-manager", [sys.executable, str(script), str(log)])
        self._services.append(("file-manager", process))

        def owned():
            if process.poll() is not None:
                raise HarnessError("the stand-in file manager ended: " + err_path.read_text(errors="replace"))
            return log.exists()

        self.wait_until(owned, "the stand-in file manager to own its bus name", error=HarnessError)
        return log

    def write_file(self, relative, content=""):
        """Creates a file below the scenario's files folder; returns its absolute path."""
        path = self.files / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")
        return path

    # ---- waiting and checking --------------------------------------------------------------

    def wait_until(self, predicate, what, timeout=DEFAULT_TIMEOUT, error=ScenarioFailure, detail=None, interval=None):
        """Polls until predicate() is truthy and returns its value; fails after the time-out
        with "timed out waiting for <what>" and detail() when given. `interval` polls at that
        pace throughout, for a cheap predicate whose moment matters (stopping the program as
        soon as it reports something)."""
        start = time.monotonic()
        deadline = start + timeout
        while True:
            value = predicate()
            if value:
                return value
            now = time.monotonic()
            if now >= deadline:
                message = f"timed out after {timeout:g} s waiting for {what}"
                if detail:
                    message += f"; {detail()}"
                raise error(message)
            time.sleep(interval or (POLL_INTERVAL if now - start < LONG_WAIT else POLL_INTERVAL_LONG))

    def check(self, condition, message):
        if not condition:
            raise ScenarioFailure(message)

    def check_equal(self, actual, expected, what):
        if actual != expected:
            raise ScenarioFailure(f"{what}: expected {expected!r}, got {actual!r}")

    def check_quiet(self, app):
        """Standard error of the program is empty."""
        err = app.stderr()
        if err.strip():
            raise ScenarioFailure(f"{app.name} wrote to standard error: {err.strip()[-2000:]!r}")

    def wait_for_file(self, path, contains=None, timeout=DEFAULT_TIMEOUT):
        """Waits until the file exists (and holds `contains`, str or bytes); returns its bytes."""
        path = Path(path)

        def ready():
            try:
                data = path.read_bytes()
            except OSError:
                return None
            if contains is None:
                return data or b"\0"
            needle = contains.encode() if isinstance(contains, str) else contains
            return data if needle in data else None

        what = f"{path}" + (f" to contain {contains!r}" if contains is not None else " to exist")
        result = self.wait_until(ready, what, timeout)
        return path.read_bytes() if result == b"\0" else result

    def checkpoint(self, data_root=None):
        """The latest session checkpoint of the profile (or of a workspace's data root) as
        parsed JSON with a `drafts` entry: tab id -> its draft text; None when there is none."""
        if data_root:
            root = Path(data_root)
        else:
            # The profile's own storage is the data root below the profile folder.
            found = sorted(self.profile.glob("*/session/latest.json"))
            root = found[0].parent.parent if found else self.profile
        session = root / "session"
        try:
            name = (session / "latest.json").read_text(encoding="utf-8-sig").strip()
            manifest = json.loads((session / name / "manifest.json").read_text(encoding="utf-8-sig"))
        except (OSError, ValueError):
            return None
        drafts = {}
        for tab in (manifest.get("tabs") or []) + (manifest.get("closed_tabs") or []):
            ref = tab.get("draft_ref")
            if not ref:
                continue
            path = root / "drafts" / ref[len("standalone/"):] if ref.startswith("standalone/") else session / ref
            try:
                drafts[tab["id"]] = path.read_text(encoding="utf-8")
            except OSError:
                drafts[tab["id"]] = None
        manifest["drafts"] = drafts
        return manifest

    def window_data_roots(self):
        """The data roots of the profile's workspace windows (each window of a workspace keeps
        its own, beside the profile's own root that `checkpoint()` reads), for
        `checkpoint(data_root)`; only those that hold a checkpoint."""
        return sorted(p.parent.parent for p in self.profile.glob("workspaces/*/windows/*/*/session/latest.json"))

    def wait_exit(self, app, timeout=DEFAULT_TIMEOUT):
        return app.wait_exit(timeout)

    # ---- windows -------------------------------------------------------------------------

    def windows(self, app=None, title_pattern=""):
        """The mapped windows the window manager manages, in its order; of one program
        start when given, and titled to match the POSIX extended regular expression when
        given (the manager's own windows are never listed)."""
        args = ["search", "--all", "--onlyvisible"]
        if app is not None:
            args += ["--pid", str(app.pid)]
        found = {int(line) for line in self.xdotool(*args, "--name", title_pattern, check=False).split()}
        if not found:  # the usual answer while polling: spare the second tool
            return []
        out = self._run(["xprop", "-root", "-notype", "_NET_CLIENT_LIST"], check=False)
        clients = [Window(self, int(h, 16)) for h in re.findall(r"0x[0-9a-fA-F]+", out)]
        return [w for w in clients if w.id in found]

    def menus(self, app):
        """The start's open popup menus (a context menu, a submenu, a menu of the menu bar):
        its mapped windows that bypass the window manager (override-redirect), less tooltips.
        A popup menu is no accessible object of the program (the toolkit leaves popups out of
        its tree), so only the X server tells that one is open."""
        found = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.pid), "--name", "", check=False)
        open_menus = []
        for wid in found.split():
            info = self._run(["xwininfo", "-id", wid], check=False)
            if not re.search(r"Override Redirect State:\s*yes", info):
                continue
            kind = self._run(["xprop", "-id", wid, "-notype", "_NET_WM_WINDOW_TYPE"], check=False)
            if "TOOLTIP" not in kind:
                open_menus.append(Window(self, int(wid)))
        return open_menus

    def wait_for_menus(self, app, count=1, timeout=DEFAULT_TIMEOUT):
        """Waits until exactly `count` popup menus of the start are open (0: all closed, as
        when an entry was chosen: the entry's command ran as the menu closed); returns them."""
        found = []

        def opened():
            nonlocal found
            _require_running(app, f"while waiting for {count} open menus")
            found = self.menus(app)
            return len(found) == count

        self.wait_until(opened, f"{count} open popup menus", timeout, detail=lambda: f"open: {found!r}")
        return found

    def window_title(self, window):
        # xdotool reads _NET_WM_NAME (UTF-8) before WM_NAME and prints the bytes unescaped.
        return self.xdotool("getwindowname", str(window.id), check=False).removesuffix("\n")

    def wait_for_window(self, title, app=None, timeout=DEFAULT_TIMEOUT):
        """The mapped window titled exactly `title` (or matching it, when a compiled regular
        expression), of the given program start when given. The first window of a start is
        waited for up to START_TIMEOUT."""
        def matches(text):
            return title.fullmatch(text) if isinstance(title, re.Pattern) else text == title

        # One search narrows the candidates; titles are then compared exactly here. xdotool
        # matches bytes of the title's legacy encoding, so only ASCII titles narrow it.
        literal = isinstance(title, str) and title.isascii()
        pattern = "^" + _posix_literal(title) + "$" if literal else ""

        def found():
            if app is not None:
                _require_running(app, f"before showing a window titled {title!r}")
            for window in self.windows(app, pattern):
                if matches(window.title()):
                    return window
            return None

        def detail():
            seen = [w.title() for w in self.windows()]
            return f"mapped windows: {seen!r}; " + (app.describe() if app else "")

        if app is not None and timeout == DEFAULT_TIMEOUT and not app.window_shown and not self.windows(app):
            timeout = START_TIMEOUT
        window = self.wait_until(found, f"a window titled {title!r}", timeout, detail=detail)
        if app is not None:
            app.window_shown = True
        return window

    def activate(self, window):
        self.xdotool("windowactivate", "--sync", str(window.id))

    def open_new_window(self, app, first):
        """"Файл → Новое окно" in the program's window `first`; returns the new window once it
        is mapped, activated."""
        self.click_accessible(app, "Файл")
        self.click_accessible(app, "Новое окно")

        def other():
            others = [w for w in self.windows(app) if w.id != first.id]
            return others[0] if others else None

        window = self.wait_until(other, "a second window")
        self.activate(window)
        return window

    def key(self, window, *keys):
        """Presses keys ("ctrl+s", "Return", "alt+F4", "alt+Cyrillic_i") in the window, after
        activating it. Keys the keyboard map lacks (Cyrillic ones) are given key codes of their
        own first, as in type_text."""
        names = {combo.split("+")[-1] for combo in keys}
        missing = {name for name in names if name.startswith("Cyrillic_")} - self._bound_characters
        if missing:
            self._bound_characters |= _bind_keysyms(self.display, missing)
        self.activate(window)
        self.xdotool("key", "--clearmodifiers", "--delay", "30", *keys)

    def type_text(self, window, text):
        """Types the text into the window, after activating it. Characters the keyboard map
        lacks (Cyrillic ones) are given keys of their own first, see _bind_characters."""
        missing = {c for c in text if ord(c) > 0x7E} - self._bound_characters
        if missing:
            self._bound_characters |= _bind_characters(self.display, missing)
        self.activate(window)
        self.xdotool("type", "--clearmodifiers", "--delay", "20", text)

    def click(self, window, x, y, button=1, count=1):
        """Clicks at (x, y) relative to the window's top-left corner."""
        self.activate(window)
        self.xdotool("mousemove", "--window", str(window.id), str(x), str(y),
                     "click", "--repeat", str(count), str(button))

    def close_window(self, window):
        """Asks the window to close, as the window manager's close button does."""
        self._run(["wmctrl", "-i", "-c", window.hex])

    def wait_window_gone(self, window, timeout=DEFAULT_TIMEOUT):
        self.wait_until(lambda: all(w.id != window.id for w in self.windows()), f"{window} to unmap", timeout)

    def screenshot(self, path, window=None):
        """Saves the screen (or one window) as a PNG; a relative path is taken from the
        harness's working folder. Returns the absolute path."""
        path = Path(path).resolve()
        path.parent.mkdir(parents=True, exist_ok=True)
        target = str(window.id) if window is not None else "root"
        self._run(["import", "-window", target, str(path)])
        return path

    def clipboard_text(self):
        """The text on the display's CLIPBOARD (UTF-8), asked of its owner as any X client
        asks; None when nobody owns it or the owner gives no text."""
        return _read_clipboard(self.env["DISPLAY"])

    # ---- accessibility ------------------------------------------------------------------

    def _reader(self):
        """The AT-SPI reader, made on first use (it starts the accessibility bus)."""
        if self._accessibility is None:
            self._accessibility = _Accessibility(self.env)
        return self._accessibility

    def accessible_tree(self, app):
        """The program's accessible objects as dicts {role, name, depth, showing}, read over AT-SPI
        (showing: the object is on screen, not hidden);
        an empty list when the program has not registered (yet)."""
        return self._reader().tree(app.pid)

    def click_accessible(self, app, name, role=None, timeout=DEFAULT_TIMEOUT):
        """Clicks the middle of the first shown accessible object with this name (and role),
        found over AT-SPI, as a pointer user would."""
        x, y, width, height = self.accessible_extents(app, name, role, timeout)
        # No --sync: it waits for pointer motion, and there is none when the pointer already
        # rests on that spot (a second click on the same button).
        self.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")

    def accessible_extents(self, app, name, role=None, timeout=DEFAULT_TIMEOUT):
        """(x, y, width, height) on the screen of the first shown accessible object with this
        name (and role), waited for until one is shown."""
        found = None

        def located():
            nonlocal found
            found = self._reader().extents(app.pid, name, role)
            return found is not None

        self.wait_until(located, f"a shown accessible object {name!r}" + (f" ({role})" if role else ""), timeout)
        box, top_level = found
        return self._placed_on_screen(app, box, top_level)

    def _placed_on_screen(self, app, box, top_level):
        """The box moved by how far its window really stands from where the program believes
        it does. The toolkit learns where the window manager put a window from an event that
        a loaded machine can deliver late, and until then reports its objects where the window
        was asked to go; the X server knows the truth. Only a window of the same size and a
        matching title, the one such window of the program, corrects the box."""
        if top_level is None:
            return box
        title, (believed_x, believed_y, width, height) = top_level
        if not title:
            return box
        candidates = []
        for window in self.windows(app):
            text = window.title()
            if text == title or text.startswith(title + " — "):
                x, y, w, h = window.geometry()
                if (w, h) == (width, height):
                    candidates.append((x, y))
        if len(candidates) != 1:
            return box
        x, y = candidates[0]
        return box[0] + x - believed_x, box[1] + y - believed_y, box[2], box[3]

    def wait_for_window_placed(self, app, window, box, timeout=DEFAULT_TIMEOUT):
        """Waits until the window stands at `box` (x, y, width, height) on the X server and
        the program knows it: one of its windows' accessible frames has that rectangle. The
        toolkit learns where the window manager put a window from an event that a loaded
        machine can deliver late; until then the program places drops by where it was."""

        def placed():
            _require_running(app, f"while waiting for {window} at {box}")
            return window.geometry() == tuple(box) and tuple(box) in self._reader().frames(app.pid)

        self.wait_until(placed, f"{window} at {box}, known to the program", timeout,
                        detail=lambda: f"X: {window.geometry()}, the program's: {self._reader().frames(app.pid)}")

    def accessible_names(self, app, role=None):
        return [node["name"] for node in self.accessible_tree(app) if role is None or node["role"] == role]

    def first_accessible_name(self, app, accepts):
        """The name of the program's first accessible object (breadth first) whose name
        accepts(name) takes, or None: quicker than reading the whole tree."""
        return self._reader().first_name(app.pid, accepts)

    def wait_for_accessible(self, app, name, role=None, timeout=DEFAULT_TIMEOUT, shown=False):
        """Waits until the program exposes an accessible object with this name (and role);
        with `shown`, one that is on screen. A menu's entries are exposed from the first time
        any menu opens, so only `shown` tells that a menu is open now."""

        def found():
            _require_running(app, f"while waiting for accessible {name!r}")
            return self._reader().exists(app.pid, name, role, shown)

        def detail():
            named = [f"{n['role']}:{n['name']}" for n in self.accessible_tree(app) if n["name"]]
            return f"accessible objects with names: {named[:60]!r}"

        what = ("a shown " if shown else "") + f"accessible {role or 'object'} {name!r}"
        self.wait_until(found, what, timeout, detail=detail)

    def wait_tabs_loaded(self, app, timeout=DEFAULT_TIMEOUT):
        """Waits until no tab of the program shows its loading mark: a tab that is still
        reading its file has no editor yet to take typed keys."""
        self.wait_until(lambda: "Загрузка вкладки" not in self.accessible_names(app), "the tabs to load", timeout)

    def scroll_bars(self, app):
        """The program's scroll bars on screen, in tree order, as dicts {orientation
        ("horizontal" or "vertical"), value, maximum}, read over AT-SPI."""
        return self._reader().scroll_bars(app.pid)

    def wait_for_home_page(self, app, timeout=DEFAULT_TIMEOUT):
        """Waits until a window started without files shows its home page. Only then has it
        opened (restored its session): a command given before, such as a new terminal, is
        refused with "Дождитесь открытия рабочего пространства."."""
        self.wait_for_accessible(app, "История файлов", timeout=timeout, shown=True)

    def wait_for_editor(self, app, timeout=DEFAULT_TIMEOUT):
        """Waits until a text editor is shown. The window's title names a file as soon as its
        tab opens, while the tab still shows its loading notice, and keys pressed then are not
        the editor's."""
        self.wait_for_accessible(app, EDITOR_NAME, timeout=timeout, shown=True)


class _Accessibility:
    """AT-SPI readings in the harness's own process (the scenario's buses are its only ones).
    Nothing is cached: every property is asked of the program when read, and the bus's
    pending news (programs registering) are taken in before each reading."""

    MAX_DEPTH = 32
    MAX_NODES = 5000

    def __init__(self, env):
        # libatspi finds the accessibility bus through the X display or the session bus,
        # both read from the environment on first use.
        os.environ["DISPLAY"] = env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self.atspi = Atspi
        self.context = GLib.MainContext.default()
        Atspi.set_timeout(2000, 2000)
        self.desktop = Atspi.get_desktop(0)
        self.desktop.set_cache_mask(Atspi.Cache.NONE)

    def tree(self, pid):
        while self.context.iteration(False):
            pass
        nodes = []
        for index in range(self.desktop.get_child_count()):
            try:
                application = self.desktop.get_child_at_index(index)
                if application is None or application.get_process_id() != pid:
                    continue
            except Exception:  # a program that ended while it was listed
                continue
            application.set_cache_mask(self.atspi.Cache.NONE)
            self._walk(application, 0, nodes)
        return nodes

    def extents(self, pid, name, role=None):
        """Screen rectangle (x, y, width, height) of the first object with this name (and
        role) that has a size; None when there is none."""
        for accessible in self._named(pid, name, role):
            try:
                box = accessible.get_extents(self.atspi.CoordType.SCREEN)
            except Exception:  # an object that vanished while it was read
                continue
            if box.width > 0 and box.height > 0:
                return (box.x, box.y, box.width, box.height), self._top_level(accessible)
        return None

    def exists(self, pid, name, role=None, shown=False):
        """Whether the program has an object with this name (and role), on screen if `shown`:
        a walk that reads only names and stops at the first match, quicker than a whole tree
        on a loaded machine."""
        for accessible in self._named(pid, name, role):
            if not shown:
                return True
            try:
                if accessible.get_state_set().contains(self.atspi.StateType.SHOWING):
                    return True
            except Exception:  # an object that vanished while it was read
                continue
        return False

    def frames(self, pid):
        """The rectangles (x, y, width, height) of the program's windows as it sees them."""
        while self.context.iteration(False):
            pass
        boxes = []
        for index in range(self.desktop.get_child_count()):
            try:
                application = self.desktop.get_child_at_index(index)
                if application is None or application.get_process_id() != pid:
                    continue
                application.set_cache_mask(self.atspi.Cache.NONE)
                for child in range(application.get_child_count()):
                    box = application.get_child_at_index(child).get_extents(self.atspi.CoordType.SCREEN)
                    boxes.append((box.x, box.y, box.width, box.height))
            except Exception:  # a program or window that went while it was read
                continue
        return boxes

    def scroll_bars(self, pid):
        """Shown scroll bars as {orientation, value, maximum}, breadth first."""
        bars = []
        for accessible in self._named(pid, lambda _: True, "scroll bar"):
            try:
                states = accessible.get_state_set()
                if not states.contains(self.atspi.StateType.SHOWING):
                    continue
                # The toolkit does not tell a bar's orientation over AT-SPI: its shape does.
                box = accessible.get_extents(self.atspi.CoordType.SCREEN)
                horizontal = box.width > box.height
                value = accessible.get_value_iface()
                bars.append({"orientation": "horizontal" if horizontal else "vertical",
                             "value": value.get_current_value(), "maximum": value.get_maximum_value()})
            except Exception:  # an object that vanished while it was read
                continue
        return bars

    def first_name(self, pid, accepts):
        """The first name, breadth first, that accepts(name) takes; None when there is none.
        Reads only names, as exists() does."""
        for accessible in self._named(pid, accepts, None):
            try:
                return accessible.get_name()
            except Exception:  # an object that vanished while it was read
                continue
        return None

    def _named(self, pid, name, role):
        """The program's objects with this name (and role), breadth first; `name` may also
        be a test that takes the name."""
        accepts = name if callable(name) else (lambda text: text == name)
        while self.context.iteration(False):
            pass
        pending = []
        for index in range(self.desktop.get_child_count()):
            try:
                application = self.desktop.get_child_at_index(index)
                if application is not None and application.get_process_id() == pid:
                    application.set_cache_mask(self.atspi.Cache.NONE)
                    pending.append((application, 0))
            except Exception:
                continue
        seen = 0
        while pending and seen < self.MAX_NODES:
            accessible, depth = pending.pop(0)
            seen += 1
            try:
                matches = accepts(accessible.get_name() or "") and (role is None or accessible.get_role_name() == role)
                if depth < self.MAX_DEPTH:
                    for index in range(accessible.get_child_count()):
                        child = accessible.get_child_at_index(index)
                        if child is not None:
                            pending.append((child, depth + 1))
            except Exception:  # an object that vanished while it was read
                continue
            if matches:
                yield accessible

    def _top_level(self, accessible):
        """(name, (x, y, width, height)) of the window holding the object (the application's
        child it lies in), as the program sees it; None when there is none."""
        try:
            node = accessible
            parent = node.get_parent()
            while parent is not None and parent.get_role_name() != "application":
                node, parent = parent, parent.get_parent()
            if parent is None:
                return None
            box = node.get_extents(self.atspi.CoordType.SCREEN)
            return node.get_name() or "", (box.x, box.y, box.width, box.height)
        except Exception:  # an object that vanished while it was read
            return None

    def _walk(self, accessible, depth, out):
        if len(out) >= self.MAX_NODES or depth > self.MAX_DEPTH:
            return
        try:
            states = accessible.get_state_set()
            out.append({"role": accessible.get_role_name(), "name": accessible.get_name() or "", "depth": depth,
                        "showing": states.contains(self.atspi.StateType.SHOWING)})
            count = accessible.get_child_count()
        except Exception:  # an object that vanished while it was read
            return
        for index in range(count):
            try:
                child = accessible.get_child_at_index(index)
            except Exception:
                continue
            if child is not None:
                self._walk(child, depth + 1, out)


def thread_stacks(pid, limit=12000, frames=24):
    """What every thread of a running process is doing: gdb's backtraces, the main thread
    first, a frame a line; for failure reports: a program that never shows its window or
    stops answering says where it waits."""
    gdb = shutil.which("gdb")
    if not gdb:
        return "(no stacks: gdb is not installed)"
    try:
        out = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", f"thread apply all -ascending bt {frames}"],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                             timeout=60)
    except subprocess.TimeoutExpired:
        return "(no stacks: gdb did not finish within 60 s)"
    lines = []
    for line in out.stdout.splitlines():
        if thread := re.match(r'Thread (\d+) .*?"(.*)"\):?$', line):
            lines.append(f'Thread {thread[1]} "{thread[2]}"')
        elif frame := re.match(r"#(\d+)\s+(?:0x[0-9a-f]+ in )?(.+?) \((?:[A-Za-z_]\w*=|\)).*?(?: (?:at|from) (\S+))?$", line):
            number, function, where = frame.groups()
            lines.append(f"  #{number} {function}" + (f" ({Path(where).name})" if where else ""))
    text = "\n".join(lines) if lines else "(no stacks) " + out.stderr.strip()[-500:]
    return text if len(text) <= limit else text[:limit] + "\n…"


def _require_running(app, when):
    """Fails the scenario, saying when, once the program start has ended."""
    if not app.running():
        raise ScenarioFailure(f"{app.name} ended (exit code {app.process.returncode}) {when}")


def _posix_literal(text):
    return "".join("\\" + c if c in ".[\\()*+?{|^$" else c for c in text)


def read_display_number(read_end, timeout, log):
    """The display (":N") that Xvfb, started with -displayfd, writes to the pipe once it
    accepts clients; HarnessError with log() (its error output) when none comes in time."""
    number = b""
    deadline = time.monotonic() + timeout
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            raise HarnessError("Xvfb gave no display number: " + log())
        chunk = os.read(read_end, 64)
        if not chunk:
            raise HarnessError("Xvfb ended: " + log())
        number += chunk
    return ":" + number.decode().strip()


def stop_process_group(process, sig, grace):
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, sig)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


class _SelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


def _open_display(display, purpose):
    """libX11 and a connection to the display, which the caller closes (XCloseDisplay)."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise HarnessError(f"cannot open display {display} to {purpose}")
    return x, dpy


def _bind_characters(display, characters):
    """Binds each character to an unused key code of the display's keyboard map for good and
    returns those it bound. xdotool types a character the map lacks by binding it to a spare
    key code for that one key press and unbinding it right after; a program that reads the
    binding's notice only after the unbinding (a busy program) then sees a key without a
    character, and the letter is lost. One unused key code stays free for xdotool's own use."""
    return _bind(display, {character: 0x1000000 + ord(character) for character in characters})  # Unicode keysyms


def _bind_keysyms(display, names):
    """As _bind_characters, for keys named as xdotool names them ("Cyrillic_i")."""
    x, dpy = _open_display(display, "read key names")
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    try:
        keysyms = {name: x.XStringToKeysym(name.encode()) for name in names}
    finally:
        x.XCloseDisplay(dpy)
    return _bind(display, {name: keysym for name, keysym in keysyms.items() if keysym})


def _bind(display, keysym):
    """Binds each keysym of the {name: keysym} map that the keyboard map lacks to an unused key
    code for good; returns the names now bound."""
    characters = keysym.keys()
    x, dpy = _open_display(display, "bind keys")
    x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    x.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    try:
        first, last = ctypes.c_int(), ctypes.c_int()
        x.XDisplayKeycodes(dpy, ctypes.byref(first), ctypes.byref(last))
        count = last.value - first.value + 1
        width = ctypes.c_int()
        keysyms = x.XGetKeyboardMapping(dpy, first.value, count, ctypes.byref(width))
        rows = [keysyms[i * width.value:(i + 1) * width.value] for i in range(count)]
        x.XFree(keysyms)
        unused = [first.value + i for i, row in enumerate(rows) if not any(row)][1:]
        present = {keysym for row in rows for keysym in row}
        bound = {character for character in characters if keysym[character] in present}
        for character, code in zip(sorted(set(characters) - bound), unused):
            pair = (ctypes.c_ulong * 2)(keysym[character], keysym[character])  # with and without Shift
            x.XChangeKeyboardMapping(dpy, code, 2, pair, 1)
            bound.add(character)
        x.XSync(dpy, 0)
        return bound
    finally:
        x.XCloseDisplay(dpy)


def _read_clipboard(display, timeout=2.0):
    x, dpy = _open_display(display, "read the clipboard")
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + \
        [ctypes.c_ulong] * 2
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XConvertSelection.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 5
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    try:
        window = x.XCreateSimpleWindow(dpy, x.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
        clipboard = x.XInternAtom(dpy, b"CLIPBOARD", 0)
        utf8 = x.XInternAtom(dpy, b"UTF8_STRING", 0)
        target = x.XInternAtom(dpy, b"VELKARIS_E2E_CLIPBOARD", 0)
        x.XConvertSelection(dpy, clipboard, utf8, target, window, 0)
        x.XFlush(dpy)
        event = (ctypes.c_long * 24)()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not x.XPending(dpy):
                time.sleep(0.02)
                continue
            x.XNextEvent(dpy, ctypes.byref(event))
            notify = _SelectionEvent.from_buffer(event)
            if notify.type != 31:  # SelectionNotify
                continue
            if notify.property == 0:
                return None
            actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
            items, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            x.XGetWindowProperty(dpy, window, target, 0, 1 << 24, 1, 0, ctypes.byref(actual_type),
                                 ctypes.byref(actual_format), ctypes.byref(items), ctypes.byref(after),
                                 ctypes.byref(data))
            if not data:
                return None
            try:
                return ctypes.string_at(data, items.value).decode("utf-8", errors="replace")
            finally:
                x.XFree(data)
        return None
    finally:
        x.XCloseDisplay(dpy)
