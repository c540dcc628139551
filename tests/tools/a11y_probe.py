#!/usr/bin/python3
"""Reads and works a program's window through the accessibility bus
(AT-SPI), as a screen reader does: the tests run it with Debian's own
Python, which has pyatspi, on the session bus of the environment.

Usage: a11y_probe.py PID tree
           prints the accessible objects of the application with that
           process id, one JSON object a line: role, name, states, actions
           and, for text, its contents
       a11y_probe.py PID do ROLE NAME ACTION
           performs the named action of the first object of that role and
           name (exit status 1 when there is none)
"""

import json
import sys
import time

import pyatspi


def application(pid, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went away meanwhile
                continue
        time.sleep(0.2)
    return None


def walk(acc, depth=0):
    if acc is None or depth > 40:
        return
    yield acc
    for i in range(acc.childCount):
        yield from walk(acc.getChildAtIndex(i), depth + 1)


def describe(acc):
    item = {"role": acc.getRoleName(), "name": acc.name or ""}
    states = acc.getState()
    item["states"] = sorted(pyatspi.stateToString(s) for s in states.getStates())
    try:
        action = acc.queryAction()
        item["actions"] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        item["actions"] = []
    try:
        text = acc.queryText()
        item["text"] = text.getText(0, text.characterCount)
    except NotImplementedError:
        pass
    return item


def main():
    pid = int(sys.argv[1])
    app = application(pid)
    if app is None:
        print(f"no application with process id {pid} on the accessibility bus",
              file=sys.stderr)
        return 1
    if sys.argv[2] == "tree":
        for acc in walk(app):
            print(json.dumps(describe(acc)))
        return 0
    if sys.argv[2] == "do":
        role, name, wanted = sys.argv[3:6]
        for acc in walk(app):
            if acc.getRoleName() == role and (acc.name or "") == name:
                action = acc.queryAction()
                for i in range(action.nActions):
                    if action.getName(i) == wanted:
                        return 0 if action.doAction(i) else 1
        print(f"no {role} {name!r} with the action {wanted!r}", file=sys.stderr)
        return 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
