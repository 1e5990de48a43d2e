"""Installing an update from a loopback release service: the program, run from a temporary
install, finds the next version built from this tree, downloads and verifies it, hands over
to its helper copy and ends; the helper swaps the new program in and starts it, and the new
program removes the staging folder and finds no newer version than itself."""

import subprocess
from pathlib import Path

import update_service


def scenario(s):
    next_build = Path(s.program).parent / "tests" / "update" / "velkaris_next_version"
    s.check(next_build.exists(), f"the next version's build is missing: {next_build}")
    stripped = s.root / "next-velkaris"
    subprocess.run(["strip", "-o", str(stripped), str(next_build)], check=True)
    new_program = stripped.read_bytes()

    install, server, _ = update_service.install_and_update(s, new_program, "v0.1.99")
    # The helper replaced the installed file and started it; it runs past its first 1.5 s.
    s.wait_until(lambda: (install / "velkaris").read_bytes() == new_program, "the new program in the install folder")
    pids = s.wait_until(lambda: update_service.processes_of(install / "velkaris"), "the new program to run", timeout=30)
    new_app = update_service.Started(pids[0])
    s.wait_for_window("Velkaris")
    s.wait_until(lambda: not update_service.staging_folders(install), "the staging folder to go once the helper ended",
                 detail=lambda: repr(update_service.staging_folders(install)))
    # It is the next version: the same release is nothing newer for it.
    update_service.check_for_updates(s, new_app)
    s.wait_for_accessible(new_app, "Обновление сборки не найдено.")
    server.shutdown()
