#!/usr/bin/env bash
# Builds the Debian package from a finished build tree into a temporary folder and checks
# what it holds and what it depends on. Installs nothing.
#   check-package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cd "$work"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1; then
    cat cpack.log >&2
    fail "cpack -G DEB failed"
fi
debs=("$work"/out/*.deb)
[ -f "${debs[0]}" ] || fail "no .deb was written"
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/vorlin ./usr/bin/vorlin-convert \
         ./usr/share/applications/vorlin.desktop \
         ./usr/share/icons/hicolor/scalable/apps/vorlin.svg \
         ./usr/share/man/man1/vorlin.1.gz ./usr/share/man/man1/vorlin-convert.1.gz; do
    grep -qx -- "$f" <<<"$contents" || fail "$f is missing from the package"
done
# Only the two programs go into bin: no test binary or benchmark.
programs=$(grep -E '^\./usr/bin/.+' <<<"$contents" | sort | tr '\n' ' ')
[ "$programs" = "./usr/bin/vorlin ./usr/bin/vorlin-convert " ] || fail "unexpected programs: $programs"

depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libqt6core6 libavcodec59 libavformat59 libavfilter8 qt6-qpa-plugins; do
    grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = vorlin ] || fail "package name"

# What was packed is what a desktop reads.
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/vorlin.desktop" || fail "desktop entry"
zcat "$work/root/usr/share/man/man1/vorlin-convert.1.gz" | grep -q '^\.TH VORLIN-CONVERT 1' || fail "man page"
# The packed batch command runs and knows its version.
version=$(HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
    "$work/root/usr/bin/vorlin-convert" --version 2>/dev/null | head -n1) || true
[[ $version == "vorlin-convert "* ]] || fail "packed vorlin-convert --version printed: $version"
echo "package ok: $(basename "$deb"), $version"
echo "Depends: $depends"
