"""A new build that exits at once is rolled back: the helper puts the old program back and
restarts it, and the restarted program names the version that failed and the helper's
reason in its status line; the staging folder goes."""

from pathlib import Path

import update_service


def scenario(s):
    failing = Path(s.program).parent / "tests" / "update" / "velkaris_update_program_exit3"
    s.check(failing.exists(), f"the failing test build is missing: {failing}")
    old_program = Path(s.program).read_bytes()

    install, server, inode = update_service.install_and_update(s, failing.read_bytes(), "v0.1.99")
    # The failing build runs for a moment first; then the old program, the very file that was
    # installed, is back and runs again.
    pids = s.wait_until(lambda: update_service.processes_of(install / "velkaris", inode), "the old program to run again",
                        timeout=30)
    restarted = update_service.Started(pids[0])
    s.check((install / "velkaris").read_bytes() == old_program, "the old program back in the install folder")
    s.wait_for_window("Velkaris")
    s.wait_for_accessible(restarted, "Обновление 0.1.99 не установлено: The Zeth update failed. The previous bundle "
                          "was restored. The updated Velkaris process exited during startup with code 3.")
    s.wait_until(lambda: not update_service.staging_folders(install), "the staging folder to go once the helper ended")
    server.shutdown()
