#!/usr/bin/env bash
# check-no-widgets.sh WINDOW_PROGRAM BINARY...
# The window program must show Qt Widgets in ldd (the check works); no other binary may.
set -uo pipefail
window=$1
shift
# Read ldd's whole answer first: with pipefail, grep -q leaving early would make ldd die of a
# broken pipe and the check fail although the library is there.
window_deps=$(ldd "$window") || { echo "FAIL: ldd $window"; exit 1; }
grep -q 'libQt6Widgets\.so' <<<"$window_deps" || { echo "FAIL: ldd does not show Qt Widgets in $window"; exit 1; }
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
