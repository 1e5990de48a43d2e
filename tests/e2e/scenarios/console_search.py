"""The window's search reaches a console tab: with the console's log view shown, Ctrl+F opens
that view's own search box; in the console text view ("Режим лога" off) Ctrl+F opens the
window's search panel, typing an expression lists the output's matches ("Найдено N", N the
matches the capture file holds so far at least) and selects the first, and F3 steps on to
the next match and then the one after, as read back through the clipboard (Ctrl+C in the
console text)."""

import os
import re

from velkaris_e2e import start_terminal


def needles(path):
    try:
        with open(path, "rb") as capture:
            text = capture.read().decode(errors="replace")
    except FileNotFoundError:
        return []
    return re.findall(r"needle \d+", text)


def scenario(s):
    app, window = start_terminal(s)
    pid_file = s.files / "shell.pid"
    s.type_text(window, f"echo $$ > {pid_file}")
    s.key(window, "Return")
    shell = int(s.wait_for_file(pid_file, contains=b"\n").decode().strip())
    s.type_text(window, 'for i in $(seq 100000); do echo "2026-12-13 10:00:00 INFO tick $i";'
                        ' [ $((i % 5)) = 0 ] && echo "2026-12-13 10:00:00 WARN needle $i"; sleep 0.02; done')
    s.key(window, "Return")

    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Терминал")
    s.click_accessible(app, "Подключиться к консоли…")
    prompt = s.wait_for_window("Подключиться к консоли — Velkaris", app)
    s.type_text(prompt, str(shell))
    s.key(prompt, "Return")
    s.wait_for_accessible(app, "Режим лога", role="check box")
    captures = lambda: [s.root / name for name in os.listdir(s.root)
                        if re.fullmatch(r"velkaris-console-[0-9a-f]{32}\.log", name)]
    s.wait_until(lambda: len(captures()) == 1, "the capture file")
    path = captures()[0]
    s.wait_until(lambda: len(needles(path)) >= 4, "four needles captured", timeout=30)

    # The log view shows first: Ctrl+F goes to its own search box, not the window's panel.
    s.key(window, "ctrl+f")
    def shown(name):
        return any(node["name"] == name and node["showing"] for node in s.accessible_tree(app))

    s.wait_until(lambda: shown("Текст или регулярное выражение"), "the log view's search box",
                 detail=lambda: f"names {s.accessible_names(app)}")
    s.check(not shown("Найти в тексте"), "the window's panel stays closed in log mode")
    s.key(window, "Escape")

    # The light text view: the window's panel searches its text.
    s.click_accessible(app, "Режим лога", role="check box")
    s.wait_for_accessible(app, "Текст консоли")
    s.click_accessible(app, "Текст консоли")
    s.key(window, "ctrl+f")
    s.wait_until(lambda: shown("Найти в тексте"), "the window's search panel")
    s.click_accessible(app, "Регулярное выражение", role="check box")
    found = needles(path)
    s.type_text(window, r"needle \d+")

    def listed():
        for name in s.accessible_names(app, "label"):
            match = re.fullmatch(r"Найдено (\d+)", name)
            if match:
                return int(match.group(1))
        return None

    count = s.wait_until(listed, "the panel's count", detail=lambda: f"labels {s.accessible_names(app, 'label')}")
    s.check(count >= len(found), f"{count} matches listed, the capture held {len(found)} before the search")
    s.check(any(re.search(r" · \d+: .*needle \d+", n) for n in s.accessible_names(app, "list item")),
            "the matches are listed with their lines")

    # The first match is selected by the typed search; F3 goes to the second, then the third.
    text = needles(path)
    for expected in text[1:3]:
        s.key(window, "F3")

        def copied():
            # The step runs on the pool: copy again until the selection has moved.
            s.key(window, "ctrl+c")
            return s.clipboard_text() == expected

        s.wait_until(copied, f"F3 selected {expected!r}", detail=lambda: f"clipboard {s.clipboard_text()!r}")
    s.check(app.running(), "the program still runs")
    s.check_quiet(app)
