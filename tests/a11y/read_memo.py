#!/usr/bin/python3
# A screen reader's view of one control of a running program, through the AT-SPI bus:
#   read_memo.py PID NAME  ->  one line of JSON: role, states, text, caret, character count,
#   and the text read again one character at a time, by offset, as a screen reader steps.
import json
import sys

import pyatspi

from atspi_walk import control_path


def main():
    path = control_path(int(sys.argv[1]), sys.argv[2])
    if not path:
        return 1
    memo = path[-1]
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
        "text": text.getText(0, count),
        "caret": text.caretOffset,
        "by_character": by_character,
    }, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
