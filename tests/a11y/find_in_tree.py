#!/usr/bin/python3
# Whether a screen reader walking down from a running program finds a control by its name,
# through the AT-SPI bus:
#   find_in_tree.py PID NAME  ->  one line of JSON: the control's role and the roles of the
#   nodes above it, up to the program.
import json
import sys

import pyatspi


def find(node, name, path, depth=0):
    if node is None or depth > 12:
        return None
    try:
        if node.name == name:
            return path + [node.getRoleName()]
        for i in range(node.childCount):
            found = find(node.getChildAtIndex(i), name, path + [node.getRoleName()], depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def main():
    pid, name = int(sys.argv[1]), sys.argv[2]
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        path = find(app, name, [])
        if path is None:
            print(json.dumps({"error": "no control named %s" % name}, ensure_ascii=False))
            return 1
        print(json.dumps({"role": path[-1], "above": path[:-1]}, ensure_ascii=False))
        return 0
    print(json.dumps({"error": "no application with pid %d" % pid}))
    return 1


if __name__ == "__main__":
    sys.exit(main())
