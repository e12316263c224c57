#!/usr/bin/python3
"""Reads the program's windows the way a screen reader does, through AT-SPI, and fails on
every control a user can reach that has no name. Opens the dialogs with AT-SPI actions too,
the progress window of a run among them.

Usage: screen_reader.py  (the program must be starting on the same accessibility bus)
"""
import os
import subprocess
import sys
import threading
import time

import pyatspi

# Roles a user tabs to or acts on; each needs a name that says what it is.
CONTROLS = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LIST,
    pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_PROGRESS_BAR,
}
WINDOWS = {pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILLER, pyatspi.ROLE_WINDOW}


def wait_for(what, seconds=30.0):
    end = time.time() + seconds
    while time.time() < end:
        found = what()
        if found:
            return found
        time.sleep(0.2)
    return None


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "vorlin":
            return app
    return None


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def windows(app):
    return [w for w in app if w is not None and showing(w)]


def controls(acc):
    for child in acc:
        if child is None or not showing(child):
            continue
        yield child
        yield from controls(child)


def read(window):
    """Prints every control of a window; returns those without a name."""
    print(f"== {window.getRoleName()} '{window.name}'")
    unnamed = []
    for c in controls(window):
        role = c.getRole()
        name = (c.name or "").strip()
        try:
            ext = c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            size = f"{ext.width}x{ext.height}"
        except Exception:
            size = "-"
        print(f"   {c.getRoleName():16} {name!r:40} {size}")
        if role in CONTROLS and not name:
            unnamed.append(f"{window.name}: {c.getRoleName()} at {size}")
    return unnamed


def named(acc, role, name):
    for c in controls(acc) if showing(acc) else []:
        if c.getRole() == role and c.name == name:
            return c
    return None


def menu_item(app, path):
    """A menu item by its path of names ('Edit', 'Trim'), shown or not."""
    def search(acc, names):
        for child in acc:
            if child is None:
                continue
            if child.name == names[0] and child.getRole() in (pyatspi.ROLE_MENU,
                                                              pyatspi.ROLE_MENU_ITEM):
                if len(names) == 1:
                    return child
                found = search(child, names[1:])
                if found:
                    return found
            found = search(child, names)
            if found:
                return found
        return None
    return search(app, path)


def opened_menu_item(app, path):
    """Opens the menus along the path, then finds the item."""
    menu = menu_item(app, path[:1])
    if not menu:
        return None
    press(menu)
    wait_for(lambda: showing(menu_item(app, path[:1])) and menu_item(app, path), 10)
    time.sleep(0.5)
    return menu_item(app, path)


def press(acc):
    # A press that opens a modal dialog returns only when the dialog closes: do not wait.
    action = acc.queryAction()

    def run():
        try:
            action.doAction(0)
        except Exception:
            pass  # no reply while the dialog is open

    threading.Thread(target=run, daemon=True).start()


def keep_shot(what):
    """With VORLIN_SHOT_DIR set, keeps a picture of the whole screen for a person to look at."""
    folder = os.environ.get("VORLIN_SHOT_DIR")
    if folder:
        subprocess.run(["import", "-window", "root", os.path.join(folder, what + ".png")],
                       check=False)


def close_with(dialog, names):
    button = next((named(dialog, pyatspi.ROLE_PUSH_BUTTON, n) for n in names
                   if named(dialog, pyatspi.ROLE_PUSH_BUTTON, n)), None)
    if button:
        press(button)
    wait_for(lambda: not showing(dialog), 10)


def read_progress(app, main_window):
    """Starts the run, holds it with Pause, reads the progress window and cancels it."""
    start = named(main_window, pyatspi.ROLE_PUSH_BUTTON, "Start")
    if not start:
        return ["no Start button found"]
    before = windows(app)
    press(start)
    progress = new_window(app, before)
    if not progress:
        return ["the progress window did not open"]
    pause = named(progress, pyatspi.ROLE_PUSH_BUTTON, "Pause")
    if pause:
        press(pause)
    time.sleep(1)
    unnamed = read(progress)
    keep_shot("progress")
    close_with(progress, ("Cancel",))
    return unnamed


def new_window(app, before):
    names = {(w.getRoleName(), w.name) for w in before}
    return wait_for(lambda: next((w for w in windows(app)
                                  if (w.getRoleName(), w.name) not in names), None), 15)


def main():
    unnamed = []
    app = wait_for(application)
    if not app:
        print("the program did not appear on the accessibility bus")
        return 2
    main_window = wait_for(lambda: next((w for w in windows(app)
                                         if w.name.startswith("Vorlin")), None))
    if not main_window:
        print("the main window did not show:",
              [(w.getRoleName(), w.name, showing(w)) for w in app if w is not None])
        return 2
    if main_window.getRole() != pyatspi.ROLE_FRAME:
        unnamed.append(f"the main window reads as a {main_window.getRoleName()}, not a frame")
    # The rows fill in from the worker thread; the list is read once they are there.
    time.sleep(2)
    unnamed += read(main_window)
    keep_shot("main")
    openers = [
        ("Settings", lambda: named(main_window, pyatspi.ROLE_PUSH_BUTTON, "Settings")),
        ("Trim", lambda: menu_item(app, ["Edit", "Trim"])),
        ("Crop", lambda: menu_item(app, ["Edit", "Crop"])),
        # This item shows only once its menu has opened, as a user opens it.
        ("Effects", lambda: opened_menu_item(app, ["Edit", "Video Effect & Water Mark"])),
        ("Preference", lambda: menu_item(app, ["Tools", "Preference"])),
        ("About", lambda: menu_item(app, ["Help", "About"])),
    ]
    for what, find in openers:
        opener = find()
        if not opener:
            unnamed.append(f"no way to open {what} found")
            continue
        before = windows(app)
        press(opener)
        dialog = new_window(app, before)
        if not dialog:
            unnamed.append(f"{what} did not open")
            continue
        time.sleep(1)
        unnamed += read(dialog)
        keep_shot(what)
        close_with(dialog, ("Cancel", "Ok", "OK"))
    unnamed += read_progress(app, main_window)
    if unnamed:
        print("\nControls without a name:")
        for u in unnamed:
            print("  " + u)
        return 1
    print("\nEvery control has a name.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
