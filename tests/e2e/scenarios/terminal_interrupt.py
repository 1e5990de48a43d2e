"""Ctrl+C in a terminal tab interrupts the running command as a terminal does: `sleep 1000;
echo after` stops (the rest of its line with it), no `sleep` is left, the tab stays and the
next command runs. "Прервать" does the same."""

from velkaris_e2e import process_running, start_terminal


def scenario(s):
    app, window = start_terminal(s)
    text = ""

    def output_holds(piece):
        def check():
            nonlocal text
            s.click_accessible(app, "Вывод терминала")
            s.key(window, "ctrl+a", "ctrl+c")
            text = s.clipboard_text() or ""
            # The keys went to the output area: the box gets them back for what follows.
            s.click_accessible(app, "Ввод терминала")
            return piece in text
        return check

    for round, press in enumerate(["ctrl+c", "button"], start=1):
        pid_file = s.files / f"sleep{round}.pid"
        # The sleep writes its own id and stays the same process (exec).
        # Quoted apart, so that only the command's output (not its echo) holds the word.
        s.type_text(window, f"sh -c 'echo $$ > {pid_file}; exec sleep 1000'; echo af''ter")
        s.key(window, "Return")
        pid = int(s.wait_for_file(pid_file, contains=b"\n").decode().strip())
        s.check(process_running(pid), "the sleep runs")
        if press == "ctrl+c":
            s.key(window, "ctrl+c")
        else:
            s.click_accessible(app, "Прервать", role="push button")
        s.wait_until(lambda: not process_running(pid), f"the sleep ended by {press}")
        s.type_text(window, f"echo next-$(({round}*6*7))")
        s.key(window, "Return")
        s.wait_until(output_holds(f"next-{round * 42}\n"), "the next command's output",
                     detail=lambda: repr(text[-400:]))
        s.check("after" not in text, "the interrupted line stopped with its command")
        s.check("^C" in text, "the interrupt shows as ^C")
    s.check(app.running(), "the program still runs")
    s.check_quiet(app)
