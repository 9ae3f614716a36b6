#!/usr/bin/python3
# Whether a screen reader walking down from a running program finds a control by its name,
# through the AT-SPI bus:
#   find_in_tree.py PID NAME  ->  one line of JSON: the control's role and the roles of the
#   nodes above it, up to the program.
import json
import sys

from atspi_walk import control_path


def main():
    path = control_path(int(sys.argv[1]), sys.argv[2])
    if not path:
        return 1
    roles = [node.getRoleName() for node in path]
    print(json.dumps({"role": roles[-1], "above": roles[:-1]}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
