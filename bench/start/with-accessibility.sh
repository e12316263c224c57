#!/bin/bash
# bench-start with Qt's accessibility bridge on, as for every screen-reader user: an X server,
# a private D-Bus session and the AT-SPI bus.
#   bench/start/with-accessibility.sh build/bin/bench-start [rows]
set -euo pipefail
export BENCH=$1 ROWS=${2:-300}
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    sleep 1
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$BENCH" "$ROWS"' 2> >(grep -v "dbus-daemon\|SpiRegistry" >&2)
