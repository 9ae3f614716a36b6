# Walking the AT-SPI tree of a running program as a screen reader does, shared by the scripts
# that read its controls.
import json

import pyatspi


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        candidate = desktop.getChildAtIndex(i)
        try:
            if candidate is not None and candidate.get_process_id() == pid:
                return candidate
        except Exception:
            continue
    return None


def find_path(node, name, depth=0):
    """The nodes from node down to the first one named name, or None."""
    if node is None or depth > 12:
        return None
    try:
        if node.name == name:
            return [node]
        for i in range(node.childCount):
            found = find_path(node.getChildAtIndex(i), name, depth + 1)
            if found is not None:
                return [node] + found
    except Exception:
        return None
    return None


def control_path(pid, name):
    """The nodes from the program with this pid down to the control named name; None, with
    the reason printed as one line of JSON, when either is not found."""
    app = find_application(pid)
    if app is None:
        print(json.dumps({"error": "no application with pid %d" % pid}))
        return None
    path = find_path(app, name)
    if path is None:
        print(json.dumps({"error": "no control named %s" % name}, ensure_ascii=False))
    return path
