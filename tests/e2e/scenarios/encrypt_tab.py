"""A tab encrypted into a ".vke" file leaves no plain text behind, and the file opens only in
the read-only viewer. A new untitled tab holding a marker is checkpointed (the marker is in
the profile), then "Инструменты → Шифрование → Зашифровать копию вкладки…" writes new.vke:
the tab closes with "Зашифрованная копия сохранена. Исходная вкладка закрыта без истории.",
and once the checkpoints catch up the marker is nowhere in the profile (archive zips
unpacked). A file tab encrypted the same way leaves "Недавние файлы". `velkaris new.vke` then
asks for the password: a wrong one brings the dialog back with "Неверный пароль или
зашифрованный файл повреждён.", the right one shows "Расшифрованный текст" holding the
marker, read-only. Killed with SIGKILL while the viewer shows it, the program leaves no
marker in the profile."""

import io
import os
import pathlib
import re
import signal
import zipfile

MARKER = "Vke51c7Q"
PASSWORD = "correct horse"
DONE = "Зашифрованная копия сохранена. Исходная вкладка закрыта без истории."
WRONG = "Неверный пароль или зашифрованный файл повреждён."



def dialog_title(title):
    """A dialog's title, with or without the program's name the toolkit may add."""
    return re.compile("^" + re.escape(title) + "( — Velkaris)?$")


def profile_holds(s, needle):
    """Whether any profile file (or a member of a zip in it) holds the text, in UTF-8 or UTF-16."""
    forms = [needle.encode("utf-8"), needle.encode("utf-16-le")]
    for path in pathlib.Path(s.profile).rglob("*"):
        if not path.is_file():
            continue
        data = path.read_bytes()
        blobs = [data]
        if data[:2] == b"PK":
            try:
                with zipfile.ZipFile(io.BytesIO(data)) as archive:
                    blobs += [archive.read(name) for name in archive.namelist()]
            except zipfile.BadZipFile:
                pass
        if any(form in blob for blob in blobs for form in forms):
            return True
    return False


def encrypt_active(s, app, window, target):
    s.click_accessible(app, "Инструменты")
    s.click_accessible(app, "Шифрование")
    s.click_accessible(app, "Зашифровать копию вкладки…")
    picker = s.wait_for_window(dialog_title("Сохранить зашифрованную копию"), app)
    s.key(picker, "ctrl+a")
    s.type_text(picker, target)
    s.key(picker, "Return")
    s.wait_window_gone(picker)
    dialog = s.wait_for_window(dialog_title("Зашифровать копию вкладки"), app)
    s.type_text(dialog, PASSWORD)
    s.key(dialog, "Tab")
    s.type_text(dialog, PASSWORD)
    s.key(dialog, "Return")
    s.wait_window_gone(dialog)


def scenario(s):
    plain = str(s.write_file("plain.txt", "plain file\n"))
    app = s.start_app(plain)
    window = s.wait_for_window("plain.txt — Velkaris", app)
    s.key(window, "ctrl+n")
    s.wait_for_window("Без имени — Velkaris", app)
    s.type_text(window, MARKER)
    s.wait_for_window(MARKER + " — Velkaris", app)
    s.wait_until(lambda: profile_holds(s, MARKER), "the unsaved marker checkpointed as a draft", timeout=20)

    target = str(s.files / "new.vke")
    encrypt_active(s, app, window, target)
    s.wait_for_accessible(app, DONE)
    s.wait_for_file(target)
    s.check(not open(target, "rb").read().count(MARKER.encode()), "the copy is encrypted")
    s.wait_until(lambda: not profile_holds(s, MARKER), "no marker left in the profile", timeout=20)

    # The file tab goes too, and with it its recent-file entry; the file itself stays.
    s.wait_for_window("plain.txt — Velkaris", app)
    s.check(profile_holds(s, plain), "the file is a recent file before")
    encrypt_active(s, app, window, str(s.files / "plain.vke"))
    s.wait_for_accessible(app, DONE)
    s.wait_until(lambda: not profile_holds(s, plain), "plain.txt gone from the recent files and the session",
                 timeout=20)
    s.check_equal(open(plain).read(), "plain file\n", "the plain file on disk")

    # Opening the copy: password, a wrong one, the right one, the read-only viewer.
    second = s.start_app(target)
    s.check_equal(second.wait_exit(), 0, "the second start hands the path over")
    dialog = s.wait_for_window(dialog_title("Расшифровать файл"), app)
    s.wait_for_accessible(app, "Подсказка не сохранена.")
    s.type_text(dialog, "wrong")
    s.key(dialog, "Return")
    s.wait_for_accessible(app, WRONG)
    dialog = s.wait_for_window(dialog_title("Расшифровать файл"), app)
    s.type_text(dialog, PASSWORD)
    s.key(dialog, "Return")
    viewer = s.wait_for_window(dialog_title("Расшифрованный текст"), app)
    s.key(viewer, "ctrl+a")
    s.key(viewer, "ctrl+c")
    s.wait_until(lambda: s.clipboard_text() == MARKER, "the viewer shows the marker",
                 detail=lambda: repr(s.clipboard_text()))
    # The last letter alone on the clipboard first: a later copy of the whole text then shows
    # that the keys typed before it were taken.
    s.key(viewer, "ctrl+End", "shift+Left", "ctrl+c")
    s.wait_until(lambda: s.clipboard_text() == MARKER[-1], "the last letter copied",
                 detail=lambda: repr(s.clipboard_text()))
    s.type_text(viewer, "typed")
    s.key(viewer, "ctrl+a")
    s.key(viewer, "ctrl+c")
    s.wait_until(lambda: s.clipboard_text() != MARKER[-1], "the copy after typing",
                 detail=lambda: repr(s.clipboard_text()))
    s.check_equal(s.clipboard_text(), MARKER, "the viewer's text after typing into it")
    s.check(not any("new.vke" in s.window_title(w) for w in s.windows(app)), "no tab shows the file")

    os.kill(app.pid, signal.SIGKILL)
    s.check_equal(app.wait_exit(), -signal.SIGKILL, "the program killed")
    s.check(not profile_holds(s, MARKER), "no marker in the profile after the kill")
