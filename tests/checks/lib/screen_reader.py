#!/usr/bin/python3
"""What a screen reader user hears of the wizard: Debian's Orca, on an X server (Xvfb) with a
window manager (openbox) and the AT-SPI registry on the session bus, listens while the demo
wizard is driven from the keyboard (xdotool), in English and in Japanese, through an upgrade that
succeeds, one whose download fails, and one that the user ends with Return on a focused Cancel.

What Orca would speak is read from its debug log (its "SPEECH OUTPUT" entries, logged with speech
off too). Each page must be heard with its header title and its texts, the drive page with the
drive chosen, the finish page with the outcome; Return on Cancel must end the wizard. The
utterances of each run go to OUT/<case>.txt, a picture of each page to OUT/<case>-<n>-<page>.png.

Usage: screen_reader.py DEMO LABELS_FOLDER OUT (inside a session bus and a PID namespace of its
own: Orca runs one copy per user and ends any other it finds).
"""

import os
import re
import signal
import subprocess
import sys
import time

demo, labels_folder, out = sys.argv[1], sys.argv[2], sys.argv[3]
here = os.path.dirname(os.path.abspath(__file__))
failures = []
started = []


def load_labels(name):
    with open(os.path.join(labels_folder, name), "rb") as f:
        text = f.read().decode("utf-16")
    return dict(re.findall(r"\[([A-Z0-9_]+)\]\r?\n(.*?)~", text, re.S))


LABELS = {"en": load_labels("english.lbl"), "ja": load_labels("japanese.lbl")}
LOCALES = {"en": "en_US.UTF-8", "ja": "ja_JP.UTF-8"}


def flat(text):
    """Text as compared: white space of any kind and length as one space."""
    return " ".join(text.split())


def start(command, log, env=None, pass_fds=()):
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env,
                               pass_fds=pass_fds)
    started.append(process)
    return process


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


class Speech:
    """The utterances in Orca's debug log, in order."""

    ENTRY = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - SPEECH OUTPUT: '(.*?)'\s*\{", re.M | re.S)

    def __init__(self, path):
        self.path = path

    def text(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def utterances(self):
        return [flat(u) for u in self.ENTRY.findall(self.text())]

    def wait_quiet(self, quiet=1.5, longest=30):
        """Waits until the log has not grown for `quiet` seconds: Orca falls seconds behind a
        flood of events (the progress bar's) and logs far more than what it speaks."""
        deadline = time.monotonic() + longest
        size, since = -1, time.monotonic()
        while time.monotonic() < deadline:
            now = os.path.getsize(self.path) if os.path.exists(self.path) else 0
            if now != size:
                size, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return True
            time.sleep(0.1)
        return False


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=False)


def shot(name):
    subprocess.run(["import", "-window", "root", os.path.join(out, name + ".png")], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_case(speech, case, language, outcome):
    """One run of the demo. `outcome`: "success", "failure" or "cancel"."""
    labels = LABELS[language]
    label = lambda name: flat(labels[name].replace("\r", ""))
    problems = []
    heard = {}
    work = os.path.join(out, case)
    os.makedirs(work, mode=0o700, exist_ok=True)
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, LANG=LOCALES[language], LC_ALL="", LC_MESSAGES="",
               XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=os.path.join(work, "state"),
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    command = [demo, "--out", os.path.join(work, "demo")]
    if outcome == "failure":
        command.append("--fail")
    demo_log = open(os.path.join(work, "demo.log"), "w")
    wizard = start(command, demo_log, env)

    def since(mark):
        return speech.utterances()[mark:]

    def spoken(mark):
        return " | ".join(since(mark))

    def expect(page, mark, names, extra=()):
        said = spoken(mark)
        heard[page] = since(mark)
        for name in names:
            if label(name) not in said:
                problems.append("%s: [%s] not spoken" % (page, name))
        for text in extra:
            if text not in said:
                problems.append("%s: %r not spoken" % (page, text))

    title = label("TITLE")
    mark = len(speech.utterances())
    # The window is up once Orca has spoken its name.
    if not wait_for(lambda: any(title in u for u in since(mark)), 30):
        wizard.kill()
        return ["the wizard's window was never spoken (%r)" % since(mark)]
    speech.wait_quiet()
    shot("%s-1-instruction" % case)
    expect("instruction page", mark, ["INSTRUCTION_TITLE", "INSTRUCTION1", "INSTRUCTION2"])

    if outcome == "cancel":
        # Tab from Next goes to Cancel; Return there ends the wizard.
        mark = len(speech.utterances())
        key("Tab")
        speech.wait_quiet()
        cancel = {"en": "Cancel", "ja": "キャンセル"}[language]
        if not any(u.startswith(cancel) for u in since(mark)):
            problems.append("Tab did not reach Cancel: %r" % since(mark))
        key("Return")
        if not wait_for(lambda: wizard.poll() is not None, 15):
            speech.wait_quiet()
            shot("%s-2-after-return-on-cancel" % case)
            problems.append("Return on a focused Cancel did not end the wizard; heard %r" %
                            since(mark))
            wizard.kill()
        write_heard(case, heard)
        return problems

    mark = len(speech.utterances())
    key("Return")
    drive = None
    with open(os.path.join(work, "demo.log")) as log:
        found = re.search(r"Virtual card \(drive ([A-Z]:)\)", log.read())
        drive = found.group(1) if found else None
    speech.wait_quiet()
    shot("%s-2-drive" % case)
    expect("drive page", mark, ["DRIVE_SEL_TITLE", "DRIVE_SEL_LBL1", "DRIVE_SEL_LBL2"],
           [drive or "the drive the demo names"])

    mark = len(speech.utterances())
    key("Return")
    finish_title = label("FINISH_TITLE")
    if outcome == "failure":
        error = label("ERROR_DOWNLOAD")
        if not wait_for(lambda: any(error in u for u in since(mark)), 60):
            problems.append("the download error was not spoken: %r" % since(mark))
        speech.wait_quiet()
        shot("%s-3-error" % case)
        # The downloading page is gone again in a moment here: what is heard of it is the box.
        heard["download error box"] = since(mark)
        mark = len(speech.utterances())
        key("Return")
    if not wait_for(lambda: any(finish_title in u for u in since(mark)), 90):
        problems.append("the finish page's title was never spoken")
    speech.wait_quiet(quiet=2, longest=60)
    shot("%s-4-finish" % case)
    if outcome == "success":
        expect("downloading page", mark, ["DOWNLOAD_TITLE"])
    expect("finish page", mark,
           ["FINISH_TITLE", "FINISH_MSG" if outcome == "success" else "FINISH_ERROR"])
    other = label("FINISH_ERROR" if outcome == "success" else "FINISH_MSG")
    if other in spoken(mark):
        problems.append("finish page: the other outcome was spoken")
    key("Return")
    if not wait_for(lambda: wizard.poll() is not None, 15):
        problems.append("Return on the finish page did not end the wizard")
        wizard.kill()
    write_heard(case, heard)
    return problems


def write_heard(case, heard):
    with open(os.path.join(out, case + ".txt"), "w", encoding="utf-8") as f:
        for page, utterances in heard.items():
            f.write("%s:\n" % page)
            for utterance in utterances:
                f.write("  %s\n" % utterance)


def main():
    home = os.path.join(out, "home")
    os.makedirs(home, exist_ok=True)
    os.environ["HOME"] = home
    read, write = os.pipe()
    start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
          open(os.path.join(out, "xvfb.log"), "w"), pass_fds=(write,))
    os.close(write)
    number = os.read(read, 64).decode().strip()
    os.environ["DISPLAY"] = ":" + number
    start(["openbox"], open(os.path.join(out, "openbox.log"), "w"))
    log = os.path.join(out, "orca-debug.log")
    orca = start(["/usr/bin/python3", os.path.join(here, "orca_line_buffered.py"), "--debug-file",
                  log, "--user-prefs", os.path.join(out, "orca-prefs")],
                 open(os.path.join(out, "orca.log"), "w"))
    speech = Speech(log)
    if not wait_for(lambda: speech.utterances(), 30):
        failures.append("Orca did not start (see %s)" % log)
        return
    speech.wait_quiet()
    for language in ("en", "ja"):
        for outcome in ("success", "failure", "cancel"):
            case = "%s-%s" % (language, outcome)
            problems = run_case(speech, case, language, outcome)
            print("screen_reader: %s: %s" % (case, "; ".join(problems) if problems else "heard"))
            failures.extend("%s: %s" % (case, p) for p in problems)
    # Orca may hang on SIGTERM.
    orca.send_signal(signal.SIGKILL)


try:
    main()
finally:
    for process in reversed(started):
        if process.poll() is None:
            process.kill()
        process.wait()
for failure in failures:
    print("screen_reader: FAILED " + failure)
sys.exit(1 if failures else 0)
