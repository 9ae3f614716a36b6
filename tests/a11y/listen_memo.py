#!/usr/bin/python3
# A screen reader listening to one control of a running program, through the AT-SPI bus:
#   listen_memo.py PID NAME  ->  "ready" once listening, "caret" for each caret move heard,
#   then, at the first deletion heard, one line of JSON of every event of the control heard
#   (type, detail1, detail2), and the end. Gives up after 60 seconds.
import json
import sys

import pyatspi
from gi.repository import GLib


def main():
    pid, name = int(sys.argv[1]), sys.argv[2]
    heard = []

    def on_event(event):
        try:
            if event.source.get_process_id() != pid or event.source.name != name:
                return
        except Exception:
            return
        heard.append({"type": event.type, "detail1": event.detail1, "detail2": event.detail2})
        if event.type.startswith("object:text-caret-moved"):
            print("caret", flush=True)
        if event.type.startswith("object:text-changed:delete"):
            print(json.dumps(heard), flush=True)
            pyatspi.Registry.stop()

    def give_up():
        print(json.dumps(heard), flush=True)
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(
        on_event, "object:text-changed:insert", "object:text-changed:delete",
        "object:text-caret-moved")
    GLib.timeout_add_seconds(60, give_up)
    print("ready", flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
