#!/usr/bin/env bash
# check-no-widgets.sh WINDOW_PROGRAM BINARY...
# The window program must show Qt Widgets in ldd (the check works); no other binary may.
set -uo pipefail
window=$1
shift
ldd "$window" | grep -q 'libQt6Widgets\.so' || { echo "FAIL: ldd does not show Qt Widgets in $window"; exit 1; }
status=0
for binary in "$@"; do
    deps=$(ldd "$binary") || { echo "FAIL: ldd $binary"; exit 1; }
    grep -q 'libQt6Core\.so' <<<"$deps" || { echo "FAIL: ldd shows no Qt Core in $binary"; status=1; }
    if grep 'libQt6Widgets\.so' <<<"$deps"; then
        echo "FAIL: $binary links Qt Widgets"
        status=1
    fi
done
exit $status
