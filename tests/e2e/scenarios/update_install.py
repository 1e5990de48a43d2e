"""Installing an update from a loopback release service: the program, run from a temporary
install, finds the next version built from this tree, downloads and verifies it, hands over
to its helper copy and ends; the helper swaps the new program in and starts it, and the new
program removes the staging folder and finds no newer version than itself."""

import hashlib
import http.server
import io
import json
import os
import shutil
import subprocess
import threading
import zipfile
from pathlib import Path

TAG = "v0.1.99"
ARCHIVE = "Velkaris.Zeth-linux-x64.zip"


def _serve(routes):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = routes.get(self.path)
            if body is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def _processes_of(executable):
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(executable):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


class _Started:
    """A program the update helper started: the harness did not start it, so it is known by
    its process id alone (the harness still ends it by its marker variable)."""

    def __init__(self, pid):
        self.pid = pid
        self.name = f"updated velkaris (pid {pid})"

    def running(self):
        return Path(f"/proc/{self.pid}").exists()

    def describe(self):
        return self.name + (" running" if self.running() else " ended")


def scenario(s):
    install = s.root / "install"
    install.mkdir()
    shutil.copy2(s.program, install / "velkaris")
    next_build = Path(s.program).parent / "tests" / "update" / "velkaris_next_version"
    s.check(next_build.exists(), f"the next version's build is missing: {next_build}")
    stripped = s.root / "next-velkaris"
    subprocess.run(["strip", "-o", str(stripped), str(next_build)], check=True)
    new_program = stripped.read_bytes()

    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        info = zipfile.ZipInfo("velkaris")
        info.external_attr = 0o100755 << 16
        info.create_system = 3
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, new_program)
    archive_bytes = buffer.getvalue()
    routes = {}
    server = _serve(routes)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    routes["/repos/Tolvek/Velkaris/releases/latest"] = json.dumps({
        "draft": False, "prerelease": False, "tag_name": TAG,
        "html_url": f"{base}/Tolvek/Velkaris/releases/tag/{TAG}", "body": "Next",
        "assets": [{"name": ARCHIVE, "size": len(archive_bytes),
                    "browser_download_url": f"{base}/Tolvek/Velkaris/releases/download/{TAG}/{ARCHIVE}",
                    "digest": "sha256:" + hashlib.sha256(archive_bytes).hexdigest()}],
    }).encode()
    routes[f"/Tolvek/Velkaris/releases/download/{TAG}/{ARCHIVE}"] = archive_bytes

    s.program = str(install / "velkaris")
    env = {"VELKARIS_UPDATE_BASE_ADDRESS": base}
    app = s.start_app(env=env)
    window = s.wait_for_window("Velkaris", app)
    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Проверить обновления…")
    s.wait_for_accessible(app, "Скачать и перезапустить")
    s.wait_for_accessible(app, "Обновление 0.1.99")
    s.click_accessible(app, "Скачать и перезапустить")
    s.check_equal(app.wait_exit(30), 0, "exit code of the old program after the hand-over")

    # The helper replaced the installed file and started it; it runs past its first 1.5 s.
    s.wait_until(lambda: (install / "velkaris").read_bytes() == new_program, "the new program in the install folder")
    pids = s.wait_until(lambda: _processes_of(install / "velkaris"), "the new program to run", timeout=30)
    new_app = _Started(pids[0])
    s.wait_for_window("Velkaris")
    staging = lambda: [p for p in install.iterdir() if p.name.startswith(".velkaris-zeth-update-")]
    s.wait_until(lambda: not staging(), "the staging folder to go once the helper ended",
                 detail=lambda: repr(staging()))
    # It is the next version: the same release is nothing newer for it.
    s.click_accessible(new_app, "Инструменты")
    s.click_accessible(new_app, "Проверить обновления…")
    s.wait_for_accessible(new_app, "Обновление сборки не найдено.")
    server.shutdown()
