"""The program starts and shows its window with no session bus and with one. Without a bus
nothing starts one (no `dbus-launch`), nothing is written to standard error, and the file
associations are still registered once the window is up; with the bus its accessible names
are read over it."""
import os
import stat


def scenario(s):
    # A `dbus-launch` first on the PATH that only leaves a trace: the bus library would run it
    # to start a bus of its own when it finds none.
    tools = s.root / "tools"
    tools.mkdir()
    trace = s.root / "dbus-launch-ran"
    launcher = tools / "dbus-launch"
    launcher.write_text(f"#!/bin/sh\necho \"$@\" >> '{trace}'\nexit 1\n")
    launcher.chmod(launcher.stat().st_mode | stat.S_IXUSR)
    # A runtime folder without the harness's bus socket in it.
    lonely_runtime = s.root / "runtime-without-bus"
    lonely_runtime.mkdir(mode=0o700)
    os.chmod(lonely_runtime, 0o700)

    # No bus: no address, no socket in the runtime folder, and the default profile of the
    # scenario's home, so that the start-up registration of the associations runs.
    alone = s.start_app(s.write_file("alone.txt", "alpha\n"), name="velkaris-no-bus", env={
        "DBUS_SESSION_BUS_ADDRESS": None,
        "XDG_RUNTIME_DIR": str(lonely_runtime),
        "VELKARIS_PROFILE_DIR": None,
        "PATH": f"{tools}:{s.env['PATH']}",
    })
    s.wait_for_window("alone.txt — Velkaris", alone)
    s.wait_for_file(s.home / ".local/share/applications/velkaris.desktop", contains="Exec=")

    # With the scenario's bus: the same start shows its window, and the accessibility bridge
    # answers over the bus.
    with_bus = s.start_app(s.write_file("bus.txt", "beta\n"), name="velkaris-bus",
                           env={"PATH": f"{tools}:{s.env['PATH']}"})
    s.wait_for_window("bus.txt — Velkaris", with_bus)
    s.wait_for_accessible(with_bus, "bus.txt")

    for app in (alone, with_bus):
        s.check(app.running(), f"{app.name} still runs")
        s.check_quiet(app)
    s.check(not trace.exists(), "nothing ran dbus-launch: " + (trace.read_text() if trace.exists() else ""))
