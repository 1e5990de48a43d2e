"""A closed window comes back as it was: split side by side with its ratio, each group's
selected tab, the active group, and the tabs' own titles, pins and colours. Pins, colours
and titles have no command in the window yet, so the closed session's checkpoint is given
them (as a later run would have saved them) before the next start; the start then shows
them and its next checkpoint keeps them."""

import json

SPLIT = "Разделить слева и справа"


def scenario(s):
    a = str(s.write_file("a.txt", "alpha\n"))
    b = str(s.write_file("b.txt", "bravo\n"))
    c = str(s.write_file("c.txt", "charlie\n"))
    app = s.start_app(a, b, c)
    window = s.wait_for_window("c.txt — Velkaris", app)
    s.click_accessible(app, SPLIT, role="push button")
    s.wait_until(lambda: len([n for n in s.accessible_tree(app) if n["name"] == "Закрыть группу" and n["showing"]]) == 2,
                 "two groups side by side", detail=lambda: repr(s.accessible_tree(app)))
    s.click_accessible(app, "a.txt")
    s.wait_for_window("a.txt — Velkaris", app)
    s.close_window(window)
    s.check_equal(app.wait_exit(), 0, "exit code of the first run")

    # What a later run would have saved: a title and a pin for a.txt, a colour for b.txt,
    # and the split moved to three tenths.
    session = next(s.profile.glob("*/session"))
    name = (session / "latest.json").read_text(encoding="utf-8-sig").strip()
    manifest_path = session / name / "manifest.json"
    manifest = json.loads(manifest_path.read_text(encoding="utf-8-sig"))
    by_path = {tab.get("path"): tab for tab in manifest["tabs"]}
    by_path[a]["custom_title"] = "Заметки"
    by_path[a]["is_pinned"] = True
    by_path[b]["tab_color"] = "#3366CC"
    s.check(manifest["layout"].get("first") and manifest["layout"].get("second"), "the saved layout is split")
    manifest["layout"]["ratio"] = 0.3
    active_group = manifest.get("active_group_id")
    manifest_path.write_text(json.dumps(manifest, ensure_ascii=False), encoding="utf-8")

    again = s.start_app()
    window = s.wait_for_window("Заметки — Velkaris", again)
    s.wait_for_accessible(again, "Заметки, закреплено")
    s.wait_until(lambda: len([n for n in s.accessible_tree(again) if n["name"] == "Закрыть группу" and n["showing"]]) == 2,
                 "the split is back", detail=lambda: repr(s.accessible_tree(again)))
    x, _, width, _ = window.geometry()
    left_x = s.accessible_extents(again, "Заметки, закреплено")[0]
    right_x = s.accessible_extents(again, "c.txt")[0]
    s.check(left_x < right_x, f"c.txt in the right group ({left_x} < {right_x})")
    s.check(abs((right_x - x) - 0.3 * width) < 40, f"the right group starts at three tenths ({right_x - x} of {width})")

    # The start's own checkpoint, written from what it shows, replaces the edited one.
    def latest():
        try:
            return (session / "latest.json").read_text(encoding="utf-8-sig").strip()
        except OSError:
            return name

    s.wait_until(lambda: latest() != name, "a checkpoint of the second run", timeout=20)
    saved = s.checkpoint()
    tabs = {tab.get("path"): tab for tab in saved["tabs"]}
    s.check_equal(tabs[a].get("custom_title"), "Заметки", "the title kept")
    s.check_equal(tabs[a].get("is_pinned"), True, "the pin kept")
    s.check_equal(tabs[b].get("tab_color"), "#3366CC", "the colour kept")
    s.check_equal(round(saved["layout"]["ratio"], 2), 0.3, "the ratio kept")
    s.check_equal(saved.get("active_group_id"), active_group, "the active group kept")
    s.check_quiet(again)
