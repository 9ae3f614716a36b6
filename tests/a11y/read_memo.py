#!/usr/bin/python3
# A screen reader's view of one control of a running program, through the AT-SPI bus:
#   read_memo.py PID NAME  ->  one line of JSON: role, states, text, caret, character count,
#   and the text read again one character at a time, by offset, as a screen reader steps.
import json
import sys

import pyatspi


def find(node, name, depth=0):
    if node is None or depth > 12:
        return None
    try:
        if node.name == name:
            return node
        for i in range(node.childCount):
            found = find(node.getChildAtIndex(i), name, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def main():
    pid, name = int(sys.argv[1]), sys.argv[2]
    desktop = pyatspi.Registry.getDesktop(0)
    app = None
    for i in range(desktop.childCount):
        candidate = desktop.getChildAtIndex(i)
        try:
            if candidate is not None and candidate.get_process_id() == pid:
                app = candidate
        except Exception:
            pass
    if app is None:
        print(json.dumps({"error": "no application with pid %d" % pid}))
        return 1
    memo = find(app, name)
    if memo is None:
        print(json.dumps({"error": "no control named %s" % name}))
        return 1
    text = memo.queryText()
    states = memo.getState()
    count = min(text.characterCount, 4096)
    by_character = "".join(text.getText(i, i + 1) for i in range(count))
    print(json.dumps({
        "role": memo.getRoleName(),
        "editable": states.contains(pyatspi.STATE_EDITABLE),
        "read_only": states.contains(pyatspi.STATE_READ_ONLY),
        "multi_line": states.contains(pyatspi.STATE_MULTI_LINE),
        "count": text.characterCount,
        "text": text.getText(0, min(text.characterCount, 4096)),
        "caret": text.caretOffset,
        "by_character": by_character,
    }, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
