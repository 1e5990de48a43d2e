"""A workspace of thirty tabs left for a new workspace and switched back to from the title
bar's menu: the window shows its last tab again, and every one of the thirty tab headers is
shown again once the window has painted, those scrolled out of sight included, so the
keyboard and a screen reader reach all of them."""

COUNT = 30


def visible_windows(s, app):
    out = s.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.pid), "--name", "", check=False)
    return {int(line) for line in out.split()}


def choose(s, app, shown, *keys):
    """Opens the title bar's workspace menu and picks an entry with the keyboard (see the
    workspaces scenario for the menu's order)."""
    before = visible_windows(s, app)
    s.click_accessible(app, "Рабочие пространства · " + shown)
    s.wait_until(lambda: visible_windows(s, app) - before, "the workspace menu open")
    s.xdotool("key", "--delay", "60", *keys, "Return")


def headers(s, app):
    """The tab headers' accessible objects (named after their files) by name."""
    names = {f"f{number:02d}.txt" for number in range(1, COUNT + 1)}
    return {n["name"]: n for n in s.accessible_tree(app) if n["role"] == "filler" and n["name"] in names}


def all_shown(s, app):
    found = headers(s, app)
    return len(found) == COUNT and all(n["showing"] for n in found.values())


def not_shown(s, app):
    return sorted(name for name, n in headers(s, app).items() if not n["showing"])


def scenario(s):
    paths = [str(s.write_file(f"f{number:02d}.txt", f"file {number}\n")) for number in range(1, COUNT + 1)]
    app = s.start_app(*paths)
    s.wait_for_window(f"f{COUNT:02d}.txt — Velkaris", app)
    # Headers scrolled out of sight count as shown: they are laid out in the strip.
    s.wait_until(lambda: all_shown(s, app), "thirty tab headers shown", detail=lambda: not_shown(s, app))

    choose(s, app, "По умолчанию", "Up", "Up")
    dialog = s.wait_for_window("Новая рабочая область — Velkaris", app)
    s.type_text(dialog, "Two")
    s.click_accessible(app, "Символ ★")
    s.click_accessible(app, "Создать")
    s.wait_for_accessible(app, "Рабочие пространства · Two")
    s.wait_until(lambda: not any(n["showing"] for n in headers(s, app).values()),
                 "no header of the left workspace shown")

    choose(s, app, "Two", "Down")
    s.wait_for_accessible(app, "Рабочие пространства · По умолчанию")
    s.wait_for_window(f"f{COUNT:02d}.txt — Velkaris", app)
    s.wait_until(lambda: all_shown(s, app), "all thirty headers shown again", detail=lambda: not_shown(s, app))
    s.check_quiet(app)
