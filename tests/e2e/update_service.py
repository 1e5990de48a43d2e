"""A loopback release service for the update scenarios: it offers one release whose archive
holds the given program as "velkaris", with its SHA-256 as the asset digest."""

import hashlib
import http.server
import io
import json
import os
import threading
import zipfile
from pathlib import Path

ARCHIVE = "Velkaris.Zeth-linux-x64.zip"


def serve_release(tag, program_bytes, notes="Next", history=()):
    """Starts the service in a thread; returns (base address, server). `notes` is the offered
    release's Markdown text; `history` lists (tag, Markdown text) of published releases,
    newest first."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        info = zipfile.ZipInfo("velkaris")
        info.external_attr = 0o100755 << 16
        info.create_system = 3
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, program_bytes)
    archive_bytes = buffer.getvalue()
    routes = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = routes.get(self.path)
            self.send_response(200 if body is not None else 404)
            self.send_header("Content-Length", str(len(body or b"")))
            self.end_headers()
            self.wfile.write(body or b"")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    routes["/repos/Tolvek/Velkaris/releases/latest"] = json.dumps({
        "draft": False, "prerelease": False, "tag_name": tag,
        "html_url": f"{base}/Tolvek/Velkaris/releases/tag/{tag}", "body": notes,
        "assets": [{"name": ARCHIVE, "size": len(archive_bytes),
                    "browser_download_url": f"{base}/Tolvek/Velkaris/releases/download/{tag}/{ARCHIVE}",
                    "digest": "sha256:" + hashlib.sha256(archive_bytes).hexdigest()}],
    }).encode()
    routes[f"/Tolvek/Velkaris/releases/download/{tag}/{ARCHIVE}"] = archive_bytes
    routes["/repos/Tolvek/Velkaris/releases?per_page=100&page=1"] = json.dumps([
        {"draft": False, "prerelease": False, "tag_name": old_tag, "body": body,
         "html_url": f"{base}/Tolvek/Velkaris/releases/tag/{old_tag}"}
        for old_tag, body in history]).encode()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return base, server


def processes_of(executable, inode=None):
    """Process ids running the file at that path (and of that inode, when given)."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(executable) and (
                        inode is None or os.stat(entry / "exe").st_ino == inode):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


class Started:
    """A program the update helper started: the harness did not start it, so it is known by
    its process id alone (the harness still ends it by its marker variable)."""

    def __init__(self, pid):
        self.pid = pid
        self.name = f"velkaris started by the update helper (pid {pid})"

    def running(self):
        return Path(f"/proc/{self.pid}").exists()

    def describe(self):
        return self.name + (", running" if self.running() else ", ended")


def staging_folders(install):
    return [p for p in install.iterdir() if p.name.startswith(".velkaris-zeth-update-")]


def check_for_updates(s, app):
    """"Инструменты" → "Обновления" → "Проверить обновления…"."""
    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Обновления")
    s.click_accessible(app, "Проверить обновления…")


def install_and_update(s, program_bytes, tag):
    """Copies the program under test into a temporary install, starts it against the service
    offering `program_bytes` as `tag`, and installs that release from the title bar's notice.
    Returns the install folder, the service and the old program's inode once the old program
    has ended."""
    install = s.root / "install"
    install.mkdir()
    (install / "velkaris").write_bytes(Path(s.program).read_bytes())
    (install / "velkaris").chmod(0o755)
    inode = (install / "velkaris").stat().st_ino
    base, server = serve_release(tag, program_bytes)
    s.program = str(install / "velkaris")
    app = s.start_app(env={"VELKARIS_UPDATE_BASE_ADDRESS": base})
    s.wait_for_window("Velkaris", app)
    check_for_updates(s, app)
    # The title bar's notice opens the update dialog, whose primary button installs.
    s.click_accessible(app, "Обновление " + tag[1:], role="push button")
    s.wait_for_window("Обновление Velkaris", app)
    s.click_accessible(app, "Скачать и перезапустить")
    s.check_equal(app.wait_exit(30), 0, "exit code of the old program after the hand-over")
    return install, server, inode
