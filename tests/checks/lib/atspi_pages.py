#!/usr/bin/python3
"""Walks the demo wizard through its pages as a screen reader meets it, over the desktop's
accessibility bus (AT-SPI): on each page it dumps the tree of what is shown and checks it (a
heading, the About link as a link, no focusable object without a name), then presses the
default button through the button's own accessible action. A listener records the name-change
events of headings: each page change must be heard once, naming the new page's heading; another
the focus events: at each page change the focus moves once, never through the About link.

Usage: atspi_pages.py DEMO_BINARY OUT_FOLDER (run inside a session bus and an X display).
"""

import os
import subprocess
import sys

import pyatspi
from gi.repository import GLib

demo, out = sys.argv[1], sys.argv[2]
LINK = "About Pelmo Upgrader..."
failures = []
heard = []  # heading names from name-change events, in order
seen = []  # the heading of each page dumped, in order
state = {"ticks": 0, "pressed": False}


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node, depth, lines, nodes):
    if node is None or not showing(node):
        return
    role = node.getRoleName()
    states = node.getState()
    focusable = states.contains(pyatspi.STATE_FOCUSABLE)
    lines.append("%s%s %r%s" % ("  " * depth, role, node.name, " focusable" if focusable else ""))
    nodes.append((node.getRole(), node.name, focusable, node))
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1, lines, nodes)


def wizard_frame():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or "pelmo" not in (app.name or ""):
            continue
        # What is shown now, not what the bus's cache remembers of an earlier page.
        app.setCacheMask(pyatspi.cache.NONE)
        app.clearCache()
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and showing(window) and window.childCount > 0:
                return window
    return None


def check_page(nodes, lines, index):
    headings = [name for role, name, _, _ in nodes if role == pyatspi.ROLE_HEADING]
    links = [name for role, name, _, _ in nodes if role == pyatspi.ROLE_LINK]
    unnamed = [role for role, name, focusable, _ in nodes if focusable and not name]
    problems = []
    if len(headings) != 1 or not headings[0]:
        problems.append("headings %r" % headings)
    if links != [LINK]:
        problems.append("links %r" % links)
    if unnamed:
        problems.append("unnamed focusable objects %r" % unnamed)
    with open(os.path.join(out, "atspi-page-%d.txt" % index), "w", encoding="utf-8") as dump:
        dump.write("\n".join(lines) + "\n")
    if problems:
        failures.append("page %d: %s\n%s" % (index, "; ".join(problems), "\n".join(lines)))
    return headings[0] if headings else None


def press(nodes, names):
    for role, name, _, node in nodes:
        if role == pyatspi.ROLE_PUSH_BUTTON and name in names and \
                node.getState().contains(pyatspi.STATE_ENABLED):
            action = node.queryAction()
            for i in range(action.nActions):
                if action.getName(i) in ("Press", "press", "click"):
                    action.doAction(i)
                    return True
    return False


def tick():
    try:
        return look()
    except GLib.GError:
        # The wizard's objects went away between two questions (the wizard ended): look again.
        return True


def look():
    state["ticks"] += 1
    if state["ticks"] > 600:  # a minute: the demo hangs
        failures.append("the wizard did not get through its pages; headings seen %r" % seen)
        pyatspi.Registry.stop()
        return False
    if process.poll() is not None:
        pyatspi.Registry.stop()
        return False
    frame = wizard_frame()
    if frame is None:
        return True
    lines, nodes = [], []
    walk(frame, 0, lines, nodes)
    headings = [name for role, name, _, _ in nodes if role == pyatspi.ROLE_HEADING]
    if not headings:
        return True
    if not seen or headings[0] != seen[-1]:
        seen.append(check_page(nodes, lines, len(seen)))
        state["pressed"] = False
    # The default button, once the page has enabled it (the downloading page never does: the run
    # moves on by itself).
    if not state["pressed"]:
        state["pressed"] = press(nodes, ("Next", "Finish"))
    return True


def on_name_change(event):
    try:
        if event.source.getRole() == pyatspi.ROLE_HEADING:
            # The name the event carries: the object's own may have changed again by now.
            name = event.any_data if isinstance(event.any_data, str) else event.source.name
            heard.append(name)
    except Exception:
        pass


def on_focus(event):
    try:
        if event.detail1:
            target = (event.source.getRoleName(), event.source.name)
            # The same object again is no move.
            if not focus_moves or focus_moves[-1] != target:
                focus_moves.append(target)
    except Exception:
        pass


# What gets the focus, in order (a name read when the event is handled).
focus_moves = []
pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                   QT_QPA_PLATFORM="xcb")
process = subprocess.Popen([demo, "--slow", "--out", out], env=environment,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
GLib.timeout_add(100, tick)
pyatspi.Registry.start()
if process.poll() is None:
    process.terminate()
process.wait()

print("pages looked at: %r" % seen)
print("headings heard: %r" % heard)
if len(seen) != 4:
    failures.append("%d pages looked at, not 4" % len(seen))
# The first heading is set before the bridge hears the window; every change after it is heard once.
if heard != seen[1:]:
    failures.append("heard %r at the page changes, expected %r" % (heard, seen[1:]))
print("the focus went to: %r" % focus_moves)
# The focus moves once per page, never through the link: the driver presses the buttons through
# their actions, which leave the focus where it is.
if any(role == "link" for role, _ in focus_moves):
    failures.append("the focus passed through the link: %r" % focus_moves)
if len(focus_moves) > len(seen):
    failures.append("the focus moved %d times over %d pages: %r" %
                    (len(focus_moves), len(seen), focus_moves))
for failure in failures:
    print("atspi: " + failure)
sys.exit(1 if failures else 0)
