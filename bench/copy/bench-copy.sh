#!/bin/bash
# bench-copy: the formats that keep the source's quality against the ffmpeg command doing the
# same, each pair run back to back (ours first, then ffmpeg's), RUNS times; prints the median
# wall-time ratio and the peak-memory ratio of each case, and the machine's core count.
#
#   bash bench/copy/bench-copy.sh [build-dir]   (RUNS=3 by default)
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
convert=$build/bin/vorlin-convert
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"

echo "cores: $(nproc)"
echo "making the sources..."
ffmpeg -v error -f lavfi -i testsrc2=s=1920x1080:r=30:d=60 -f lavfi -i sine=f=440:d=60 \
    -c:v libx264 -preset ultrafast -g 60 -c:a aac -b:a 160k "$work/hd60.mov"
ffmpeg -v error -f lavfi -i testsrc2=s=1280x720:r=30:d=30 -f lavfi -i sine=f=440:d=30 \
    -c:v libx264 -preset veryfast -g 60 -c:a aac "$work/trim30.mov"
ffmpeg -v error -f lavfi -i testsrc2=s=1280x720:r=30:d=30 -f lavfi -i sine=f=440:d=30 \
    -c:v libx265 -preset ultrafast -g 60 -x265-params log-level=error:open-gop=0 -tag:v hvc1 \
    -c:a aac "$work/trim30-hevc.mov"
# HEVC as x265 writes it by default: open groups whose key frames have leading pictures.
ffmpeg -v error -f lavfi -i testsrc2=s=1280x720:r=30:d=30 -f lavfi -i sine=f=440:d=30 \
    -c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=60:min-keyint=60:bframes=4 \
    -tag:v hvc1 -c:a aac "$work/trim30-hevc-open.mov"
ffmpeg -v error -f lavfi -i testsrc2=s=640x360:r=30:d=5 -f lavfi -i sine=f=440:d=5 \
    -c:v libx264 -preset veryfast -c:a aac "$work/short5.mov"
printf '[job]\nTrimStart=5000000\nTrimLength=20000000\n' > "$work/trim.job"

# Prints "seconds peak-kB" of one command.
measure() {
    local out=$work/time
    /usr/bin/time -f "%e %M" -o "$out" "$@" > /dev/null 2>&1 || { echo "FAILED: $*" >&2; exit 1; }
    cat "$out"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# compare NAME "our command" "their command": RUNS pairs, the median of the ratios.
compare() {
    local name=$1 ours=$2 theirs=$3 ratios="" mems="" a b
    for _ in $(seq "$runs"); do
        rm -rf "$work/out" && mkdir -p "$work/out/b"
        a=$(measure bash -c "$ours")
        b=$(measure bash -c "$theirs")
        ratios+="$(awk -v x="${a% *}" -v y="${b% *}" 'BEGIN {printf "%.3f", x / y}')"$'\n'
        mems+="$(awk -v x="${a#* }" -v y="${b#* }" 'BEGIN {printf "%.3f", x / y}')"$'\n'
        last="ours ${a% *} s ${a#* } kB, theirs ${b% *} s ${b#* } kB"
    done
    printf '%-34s time ratio %s  memory ratio %s  (%s)\n' "$name" \
        "$(printf '%s' "$ratios" | median)" "$(printf '%s' "$mems" | median)" "$last"
}

o=$work/out
compare "copy 60 s 1080p (300)" \
    "$convert --quiet --format 300 --outdir $o $work/hd60.mov" \
    "ffmpeg -v error -y -i $work/hd60.mov -map 0 -c copy -movflags +faststart $o/ff.mp4"

# The 20 s trim through 300 against the same trim through 301 (both ours).
compare "trim 20 s of 30 s: 300 vs 301" \
    "$convert --quiet --format 300 --job $work/trim.job --outdir $o $work/trim30.mov" \
    "$convert --quiet --format 301 --job $work/trim.job --outdir $o/b $work/trim30.mov"

# The same trim of an HEVC source: its parts are re-encoded as HEVC, against 302 re-encoding it
# all.
compare "trim 20 s of 30 s HEVC: 300 vs 302" \
    "$convert --quiet --format 300 --job $work/trim.job --outdir $o $work/trim30-hevc.mov" \
    "$convert --quiet --format 302 --job $work/trim.job --outdir $o/b $work/trim30-hevc.mov"

compare "trim 20 s of 30 s HEVC open GOP: 300/302" \
    "$convert --quiet --format 300 --job $work/trim.job --outdir $o $work/trim30-hevc-open.mov" \
    "$convert --quiet --format 302 --job $work/trim.job --outdir $o/b $work/trim30-hevc-open.mov"

compare "301 H.264 High vs ffmpeg" \
    "$convert --quiet --format 301 --outdir $o $work/short5.mov" \
    "ffmpeg -v error -y -i $work/short5.mov -c:v libx264 -preset medium -profile:v high -crf 20 -pix_fmt yuv420p -c:a aac -b:a 160k -movflags +faststart $o/ff.mp4"
compare "302 HEVC vs ffmpeg" \
    "$convert --quiet --format 302 --outdir $o $work/short5.mov" \
    "ffmpeg -v error -y -i $work/short5.mov -c:v libx265 -preset medium -crf 24 -x265-params log-level=error -tag:v hvc1 -c:a aac -b:a 160k -movflags +faststart $o/ff.mp4"
compare "303 VP9 vs ffmpeg" \
    "$convert --quiet --format 303 --outdir $o $work/short5.mov" \
    "ffmpeg -v error -y -i $work/short5.mov -c:v libvpx-vp9 -crf 32 -b:v 0 -row-mt 1 -c:a libopus -b:a 128k $o/ff.webm"
compare "304 AV1 vs ffmpeg" \
    "$convert --quiet --format 304 --outdir $o $work/short5.mov" \
    "ffmpeg -v error -y -i $work/short5.mov -c:v libsvtav1 -preset 8 -crf 35 -c:a libopus -b:a 128k $o/ff.webm"
