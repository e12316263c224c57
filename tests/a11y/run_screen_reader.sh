#!/bin/bash
# Starts the program on a private X server and accessibility bus, with a clip on its command
# line, and reads its windows as a screen reader does. Everything lives in one temporary home.
set -euo pipefail
program=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
ffmpeg -v error -f lavfi -i testsrc=s=320x240:r=25:d=60 -f lavfi -i sine=d=60 \
    -c:v mpeg4 -c:a aac -shortest "$home/clip.mov"
export VORLIN_SHOT_DIR=${VORLIN_SHOT_DIR:-}
export PROGRAM=$program CLIP=$home/clip.mov HERE=$here
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    "$PROGRAM" "$CLIP" & program=$!
    /usr/bin/python3 "$HERE/screen_reader.py"; status=$?
    kill $program 2>/dev/null
    exit $status' 2> >(grep -v "dbus-daemon\|SpiRegistry" >&2)
