#!/usr/bin/env bash
# with_atspi.sh COMMAND...: runs COMMAND on an X server of its own (Xvfb) with a session bus
# and the AT-SPI bus a screen reader uses, Qt's bridge to it on; as root, where /dev holds no
# serial device (.ci/private-dev). Exits 77 (skipped) when a piece is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in dbus-run-session dbus-send xvfb-run /usr/libexec/at-spi-bus-launcher; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_atspi: $tool is missing (at-spi2-core, dbus, xvfb): skipped" >&2
    exit 77
  fi
done
if [ "$(id -u)" = 0 ] && [ -z "${QUORVANE_PRIVATE_DEV:-}" ]; then
  export QUORVANE_PRIVATE_DEV=1
  exec bash "$here/../../.ci/private-dev" bash "$here/with_atspi.sh" "$@"
fi
# The bus that assistive technology talks over puts its socket under XDG_RUNTIME_DIR (else
# under the home directory, where every other run on the machine puts its own and removes it
# when it ends): a directory of this run's own keeps runs side by side apart.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/with_atspi.XXXXXX")
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime dbus-run-session -- bash -c '
  # The bus that assistive technology talks over is started on demand; start it now, so that
  # the program finds it when it starts.
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
  exec xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@"
' with_atspi "$@"
