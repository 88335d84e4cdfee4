#!/bin/bash
# The separation tools run for real: a generated 10-s stereo WAV through generated v3, 4-source and
# 6-source weights; each run's exit status, shift line, split lines and four (six) finite float
# WAVs of the song's length; the other network's file refused with its bad-magic line; a file as
# OUTDIR refused with exit 4 before separating; an unreadable input refused with exit 2.
# Usage: separate_tools_test.sh RIMSHADE_V3_SEPARATE RIMSHADE_SEPARATE SELFTEST_WRITE_WEIGHTS
set -u
v3_tool=$1 tool=$2 writer=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0
check() {  # check MEANING COMMAND...
    if "${@:2}"; then passes=$((passes + 1)); else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 10 sine 220 sine 331 vol 0.5 || exit 1
frames=441000
"$writer" "$work/v3.bin" v3 && "$writer" "$work/four.bin" 4 && "$writer" "$work/six.bin" 6 || exit 1

# Every WAV in DIR: 32-bit float, 2 channels, FRAMES frames, COUNT files, all samples finite.
outputs_ok() {
    python3 - "$1" "$2" "$3" <<'PY'
import math, os, struct, sys
folder, frames, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
names = sorted(os.listdir(folder))
assert names == ["source-%d.wav" % i for i in range(count)], names
for name in names:
    data = open(os.path.join(folder, name), "rb").read()
    fmt, channels, rate = struct.unpack_from("<HHI", data, 20)
    bits = struct.unpack_from("<H", data, 34)[0]
    size = struct.unpack_from("<I", data, 40)[0]
    assert (fmt, channels, rate, bits) == (3, 2, 44100, 32), (name, fmt, channels, rate, bits)
    assert size == frames * 8 and len(data) == 44 + size, (name, size)
    samples = struct.unpack_from("<%df" % (2 * frames), data, 44)
    assert all(math.isfinite(s) for s in samples), name
    assert any(s != 0.0 for s in samples), name
PY
}

run() {  # run NAME TOOL WEIGHTS IN OUTDIR: stdout in NAME.out, stderr in NAME.err, status in $status
    "$2" "$3" "$4" "$5" > "$work/$1.out" 2> "$work/$1.err"
    status=$?
}

# A fresh process draws 1804289383 from the unseeded generator: offset 1804289383 % 22050 = 4033.
expected_split="2., apply model w/ split, offset: 0, chunk shape: (2, 343980)
2., apply model w/ split, offset: 257985, chunk shape: (2, 201032)"
for case in "v3 $v3_tool v3.bin 4" "four $tool four.bin 4" "six $tool six.bin 6"; do
    read -r name program weights sources <<< "$case"
    run "$name" "$program" "$work/$weights" "$work/song.wav" "$work/$name-out"
    check "$name: exit 0" test "$status" -eq 0
    check "$name: shift line" grep -qx "1., apply model w/ shift, offset: 4033" "$work/$name.out"
    check "$name: split lines" test "$(grep '^2\., apply model' "$work/$name.out")" = "$expected_split"
    check "$name: outputs" outputs_ok "$work/$name-out" "$frames" "$sources"
done

run v3-with-four "$v3_tool" "$work/four.bin" "$work/song.wav" "$work/refused"
check "v3 tool refuses a 4-source file" test "$status" -ne 0
check "v3 tool names the bad magic" grep -qx "load_demucs_v3_model: invalid model data (bad magic)" "$work/v3-with-four.err"
run four-with-v3 "$tool" "$work/v3.bin" "$work/song.wav" "$work/refused"
check "4/6 tool refuses a v3 file" test "$status" -ne 0
check "4/6 tool names the bad magic" grep -qx "load_demucs_model: invalid model data (bad magic)" "$work/four-with-v3.err"
check "nothing written for refused files" test ! -e "$work/refused"

# An OUTDIR that can't be a folder is refused before the song is decoded or separated: exit 4,
# no apply-loop line, and the file in its way untouched.
printf 'a file' > "$work/taken"
for case in "$v3_tool v3.bin" "$tool four.bin"; do
    read -r program weights <<< "$case"
    name=$(basename "$program")
    for outdir in "$work/taken" "$work/taken/sub"; do
        run taken "$program" "$work/$weights" "$work/song.wav" "$outdir"
        check "$name: $outdir as OUTDIR exits 4" test "$status" -eq 4
        check "$name: nothing separated for $outdir" test ! -s "$work/taken.out"
        check "$name: the reason for $outdir" grep -q "is not a folder" "$work/taken.err"
    done
done
check "the file in the way kept" test "$(cat "$work/taken")" = "a file"

printf 'not audio' > "$work/garbage.wav"
for program in "$v3_tool" "$tool"; do
    run unreadable "$program" "$work/v3.bin" "$work/garbage.wav" "$work/unused"
    check "$(basename "$program"): unreadable input exits 2" test "$status" -eq 2
    run missing "$program" "$work/v3.bin" "$work/no-such.wav" "$work/unused"
    check "$(basename "$program"): missing input exits 2" test "$status" -eq 2
done

echo "$passes passed, $failures failed"
test "$failures" -eq 0
