#!/usr/bin/python3
# A screen reader as the memo benchmark meets it, through the AT-SPI bus: listens to the text
# changes and caret moves of the one program on the bus, as a reader does, without asking
# anything back. Prints "ready" once listening and "caret OFFSET SECONDS" (the monotonic clock)
# for every caret move heard; a line "report" on its input prints "heard EVENTS CHARACTERS
# BYTES": the text changes heard since the last report, their characters and UTF-8 bytes.
import sys
import time

import pyatspi
from gi.repository import GLib


def main():
    counts = {"events": 0, "characters": 0, "bytes": 0}

    def on_event(event):
        if event.type.startswith("object:text-caret-moved"):
            print("caret %d %.6f" % (event.detail1, time.monotonic()), flush=True)
            return
        text = event.any_data if isinstance(event.any_data, str) else ""
        counts["events"] += 1
        counts["characters"] += len(text)
        counts["bytes"] += len(text.encode("utf-8", "surrogatepass"))

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            pyatspi.Registry.stop()
            return False
        if line.strip() == "report":
            print("heard %d %d %d" % (counts["events"], counts["characters"], counts["bytes"]),
                  flush=True)
            for key in counts:
                counts[key] = 0
        return True

    pyatspi.Registry.registerEventListener(
        on_event, "object:text-changed:insert", "object:text-changed:delete",
        "object:text-caret-moved")
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
