""""Удалить с диска → Выбрать файл…" on a file another program holds open (`tail -f`): the
holder shows as "tail (PID n)"; it ignores the close request (it has no window), so after the
waits the command asks "Принудительное завершение"; confirmed, tail is ended and the file lands
in the home trash with its record. On an open tab's file the command refuses."""

import os
import urllib.parse


def open_picker(s, app, window):
    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Удалить с диска")
    s.click_accessible(app, "Выбрать файл…")
    s.wait_for_accessible(app, "Выберите файл для удаления")


def pick(s, app, window, path):
    open_picker(s, app, window)
    # The picker's name box has the keyboard: a full path and Enter choose the file.
    s.xdotool("type", "--delay", "5", str(path))
    s.xdotool("key", "Return")


def message_with(s, app, needle):
    found = []

    def shown():
        found[:] = [n["name"] for n in s.accessible_tree(app) if needle in n["name"]]
        return bool(found)

    s.wait_until(shown, f"a text containing {needle!r}",
                 detail=lambda: repr([n["name"] for n in s.accessible_tree(app) if n["name"]][-40:]))
    return found[0]


def scenario(s):
    opened = s.write_file("opened.txt", "open in a tab\n")
    held = s.write_file("held.log", "line 1\n")
    app = s.start_app(opened)
    window = s.wait_for_window("opened.txt — Velkaris", app)

    # An open tab's file is refused before anything else happens.
    pick(s, app, window, opened)
    s.wait_for_accessible(
        app, "Файл или папка используются открытыми вкладками Velkaris. Сначала закройте эти вкладки.")

    tail, _ = s._spawn("tail", ["tail", "-f", str(held)])
    s.wait_until(lambda: any(str(held) == os_readlink(f"/proc/{tail.pid}/fd/{fd}")
                             for fd in os_listdir(f"/proc/{tail.pid}/fd")), "tail to open the file")

    pick(s, app, window, held)
    s.wait_for_accessible(app, "Удалить с диска?")
    s.click_accessible(app, "Удалить", role="push button")
    s.wait_for_accessible(app, "Объект занят")
    text = message_with(s, app, "Можно закрыть: ")
    s.check(f"tail (PID {tail.pid})" in text, f"the holder named as tail (PID {tail.pid}): {text!r}")
    s.click_accessible(app, "Освободить и удалить", role="push button")

    # tail has no window to close: after the six waits comes the force question.
    s.wait_for_accessible(app, "Принудительное завершение")
    s.check(tail.poll() is None, "tail still runs until the force question is confirmed")
    s.click_accessible(app, "Завершить и удалить", role="push button")
    s.wait_for_accessible(app, "Объект удалён с исходного пути.")
    s.wait_until(lambda: tail.poll() is not None, "tail to have been ended")

    trash = s.home / ".local/share/Trash"
    s.check(not held.exists(), "the held file left its place")
    s.check_equal((trash / "files" / "held.log").read_text(), "line 1\n", "the file in the trash")
    info = (trash / "info" / "held.log.trashinfo").read_text().splitlines()
    s.check_equal(info[0], "[Trash Info]", "the record's header")
    s.check_equal(urllib.parse.unquote(info[1].removeprefix("Path=")), str(held), "the recorded path")
    s.check(info[2].startswith("DeletionDate=") and len(info[2]) == len("DeletionDate=") + 19,
            f"the record's date: {info[2]!r}")
    s.check(opened.exists(), "the open tab's file is untouched")
    s.check_quiet(app)


def os_readlink(path):
    try:
        return os.readlink(path)
    except OSError:
        return ""


def os_listdir(path):
    try:
        return os.listdir(path)
    except OSError:
        return []
