#!/usr/bin/env bash
# Runs the application's self-tests headless and checks each result line and exit status.
# Usage: run_selftests.sh GROUP RIMSHADE_BINARY [WEIGHTS_WRITER]
#   GROUP: library | chart | transcription | separation | startup
# Every run gets a fresh HOME, library folder and output folder.
set -uo pipefail
group=$1
app=$2
weights_writer=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export RIMSHADE_SUPPORT_DIR="$work/library" QT_QPA_PLATFORM=offscreen TMPDIR="$work/tmp"
mkdir -p "$HOME" "$TMPDIR" "$work/out"
for v in $(env | grep -o '^RIMSHADE_SELFTEST_[A-Z_]*'); do unset "$v"; done
failures=0

# expect NAME STATUS LINE-REGEX [VAR=VALUE...]: runs the app with the variables; checks the exit
# status and that the result lines (those starting "SELFTEST_", joined by "|") match the regex.
# Other standard output (the engine's own diagnostics) is passed over.
expect() {
  local name=$1 status=$2 pattern=$3
  shift 3
  local output rc
  env "$@" "$app" >"$work/stdout" 2>"$work/stderr"
  rc=$?
  output=$(grep '^SELFTEST_' "$work/stdout" | tr '\n' '|' | sed 's/|$//')
  if [[ $rc -ne $status ]] || ! [[ $output =~ ^${pattern}$ ]]; then
    echo "FAIL $name: status $rc (want $status), output: $output"
    echo "  wanted: $pattern"
    sed 's/^/  stderr: /' "$work/stderr" | tail -5
    failures=$((failures + 1))
  else
    echo "ok   $name: $output"
  fi
}

song() { /usr/bin/python3 "$here/make_song.py" "$@"; }
first_track_id() {
  /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["id"])' "$RIMSHADE_SUPPORT_DIR/library.json"
}

case $group in
library)
  expect "set list on an empty library" 0 \
    "SELFTEST_OK added=3 moveOK=true afterRemove=2 advance=\[0, 1\] endedClean=true" RIMSHADE_SELFTEST_SETLIST=
  expect "set list again: appended after the first" 0 \
    "SELFTEST_OK added=3 moveOK=true afterRemove=2 advance=\[0, 1\] endedClean=true" RIMSHADE_SELFTEST_SETLIST=1
  expect "queue on an empty library" 0 "SELFTEST_OK unprocessed=0 queued=0 queueCount=0" RIMSHADE_SELFTEST_QUEUE=
  mkdir -p "$work/songs/sub"
  song "$work/songs/a.wav" 1
  song "$work/songs/b.wav" 1
  song "$work/songs/sub/c.wav" 1
  song "$work/songs/.hidden.wav" 1
  echo "not a song" >"$work/songs/notes.txt"
  expect "folder import skips hidden and non-audio files" 0 \
    "SELFTEST_OK imported=3 allUnprocessed=true queued=3" RIMSHADE_SELFTEST_FOLDER="$work/songs"
  expect "queued states are never saved" 0 "SELFTEST_OK unprocessed=3 queued=3 queueCount=3" \
    RIMSHADE_SELFTEST_QUEUE=
  expect "a delete value that is no id is passed over" 0 "SELFTEST_OK unprocessed=3 queued=3 queueCount=3" \
    RIMSHADE_SELFTEST_DELETE=nope RIMSHADE_SELFTEST_QUEUE=
  id=$(first_track_id)
  expect "delete a library track" 0 "SELFTEST_OK before=3 after=2 inSetBefore=false inSetAfter=false" \
    RIMSHADE_SELFTEST_DELETE="$id"
  expect "delete an id that is nowhere" 0 "SELFTEST_OK before=2 after=2 inSetBefore=false inSetAfter=false" \
    RIMSHADE_SELFTEST_DELETE="$id"
  expect "folder that does not exist" 0 "SELFTEST_OK imported=2 allUnprocessed=true queued=2" \
    RIMSHADE_SELFTEST_FOLDER="$work/nowhere"
  # Names as an old disk or archive spells them (Latin-1, not UTF-8), each in a library of its own.
  mkdir -p "$work/latin"
  song "$work/latin/caf"$'\xe9'".wav" 1
  song "$work/latin/plain.wav" 1
  expect "folder import of a name that is not UTF-8" 0 "SELFTEST_OK imported=2 allUnprocessed=true queued=2" \
    RIMSHADE_SELFTEST_FOLDER="$work/latin" RIMSHADE_SUPPORT_DIR="$work/library-latin"
  mkdir -p "$work/library-broken"
  echo "a file where the Audio folder belongs" >"$work/library-broken/Audio"
  expect "folder import whose copies fail" 1 "SELFTEST_FAIL imported=0 failed=2" \
    RIMSHADE_SELFTEST_FOLDER="$work/latin" RIMSHADE_SUPPORT_DIR="$work/library-broken"
  ;;
chart)
  out="$work/out"
  # Beats every 0.5 s for 40 s; a kick on every beat, a snare on beats 2 and 4.
  /usr/bin/python3 - "$work/dump.json" <<'PY'
import json, sys
beats = [i * 0.5 for i in range(80)]
notes = [{"time": b, "pitch": 36 if i % 2 == 0 else 38, "velocity": 0.8} for i, b in enumerate(beats)]
json.dump({"bpm": 120, "beats": beats, "notes": notes}, open(sys.argv[1], "w"))
json.dump({"beats": beats, "notes": notes}, open(sys.argv[1] + ".nobpm", "w"))
PY
  expect "render bars 0 to 8" 0 "SELFTEST_OK chart → $out/selftest-chart.png" \
    RIMSHADE_SELFTEST_RENDER="$work/dump.json" RIMSHADE_SELFTEST_OUT="$out"
  if [[ "$(head -c 8 "$out/selftest-chart.png" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]]; then
    echo "FAIL the chart picture is not a PNG"; failures=$((failures + 1))
  fi
  rm -f "$out/selftest-chart.png"
  expect "render with the edit checks" 0 "SELFTEST_EDIT_OK\|SELFTEST_OK chart → $out/selftest-chart.png" \
    RIMSHADE_SELFTEST_RENDER="$work/dump.json" RIMSHADE_SELFTEST_OUT="$out" RIMSHADE_SELFTEST_EDIT= \
    RIMSHADE_SELFTEST_FROM=4 RIMSHADE_SELFTEST_TO=6
  [[ -s "$out/selftest-chart.png" ]] || { echo "FAIL no picture after the edit run"; failures=$((failures + 1)); }
  expect "bars that are words use their defaults" 0 "SELFTEST_OK chart → $out/selftest-chart.png" \
    RIMSHADE_SELFTEST_RENDER="$work/dump.json" RIMSHADE_SELFTEST_OUT="$out" RIMSHADE_SELFTEST_FROM=four
  expect "a missing bpm is unreadable" 1 "SELFTEST_FAIL read" \
    RIMSHADE_SELFTEST_RENDER="$work/dump.json.nobpm" RIMSHADE_SELFTEST_OUT="$out"
  expect "a missing file is unreadable" 1 "SELFTEST_FAIL read" RIMSHADE_SELFTEST_RENDER="$work/none.json"
  expect "an unwritable picture is a failed render" 1 "SELFTEST_FAIL render" \
    RIMSHADE_SELFTEST_RENDER="$work/dump.json" RIMSHADE_SELFTEST_OUT="$work/no/such/folder"
  expect "a negative bar is refused" 1 "SELFTEST_FAIL bars" \
    RIMSHADE_SELFTEST_RENDER="$work/dump.json" RIMSHADE_SELFTEST_OUT="$out" RIMSHADE_SELFTEST_FROM=-1
  expect "an enormous bar is refused" 1 "SELFTEST_FAIL bars" \
    RIMSHADE_SELFTEST_RENDER="$work/dump.json" RIMSHADE_SELFTEST_OUT="$out" RIMSHADE_SELFTEST_TO=99999999999999999999
  ;;
transcription)
  out="$work/out"
  song "$work/song.wav" 8 120
  expect "transcribe a generated song" 0 \
    "SELFTEST_OK secs=[0-9]+\.[0-9] notes=[0-9]+ bpm=[0-9]+ beats=[0-9]+ → $out/selftest-transcription.json" \
    RIMSHADE_SELFTEST_TRANSCRIBE="$work/song.wav" RIMSHADE_SELFTEST_OUT="$out"
  expect "its file renders as a chart" 0 "SELFTEST_OK chart → $out/selftest-chart.png" \
    RIMSHADE_SELFTEST_RENDER="$out/selftest-transcription.json" RIMSHADE_SELFTEST_OUT="$out"
  rm -f "$out/selftest-transcription.json"
  echo "not audio" >"$work/text.wav"
  expect "a file that is not audio" 0 "SELFTEST_FAIL .+" \
    RIMSHADE_SELFTEST_TRANSCRIBE="$work/text.wav" RIMSHADE_SELFTEST_OUT="$out"
  [[ ! -e "$out/selftest-transcription.json" ]] || { echo "FAIL a JSON file was written"; failures=$((failures + 1)); }
  ;;
separation)
  out="$work/out"
  song "$work/song.wav" 3 120
  "$weights_writer" "$work/weights.bin" || { echo "FAIL could not write the weights file"; exit 1; }
  expect "separate a 2-second excerpt" 0 "SELFTEST_OK secs=[0-9]+\.[0-9] notes=[0-9]+ bpm=[0-9]+ pitches\[[0-9: ]*\]" \
    RIMSHADE_SELFTEST_AUDIO="$work/song.wav" RIMSHADE_SELFTEST_MODEL="$work/weights.bin" \
    RIMSHADE_SELFTEST_SECONDS=2 RIMSHADE_SELFTEST_OUT="$out"
  grep -q "^progress 100% " "$work/stderr" || { echo "FAIL no final progress line"; failures=$((failures + 1)); }
  for stem in drums drumless; do
    [[ -s "$out/selftest-$stem.wav" ]] || { echo "FAIL no $stem stem"; failures=$((failures + 1)); }
  done
  [[ -s "$TMPDIR/rs_selftest_trim.wav" ]] || { echo "FAIL no excerpt file"; failures=$((failures + 1)); }
  echo "not weights" >"$work/bad.bin"
  expect "weights the engine cannot load" 0 "SELFTEST_FAIL native\([0-9]+\)" \
    RIMSHADE_SELFTEST_AUDIO="$work/song.wav" RIMSHADE_SELFTEST_MODEL="$work/bad.bin" RIMSHADE_SELFTEST_OUT="$out"
  for bad in -1 inf nan 1e300; do
    expect "seconds $bad is refused" 1 "SELFTEST_FAIL seconds" RIMSHADE_SELFTEST_AUDIO="$work/song.wav" \
      RIMSHADE_SELFTEST_MODEL="$work/weights.bin" RIMSHADE_SELFTEST_SECONDS="$bad" RIMSHADE_SELFTEST_OUT="$out"
  done
  ;;
startup)
  # No self-test (and a separation without weights): the window opens and the app keeps running.
  for vars in "" "RIMSHADE_SELFTEST_AUDIO=$work/song.wav"; do
    timeout 5 env $vars "$app" >"$work/stdout" 2>"$work/stderr"
    rc=$?
    if [[ $rc -ne 124 ]] || grep -q SELFTEST "$work/stdout"; then
      echo "FAIL normal start with '$vars': status $rc"; cat "$work/stderr"; failures=$((failures + 1))
    else
      echo "ok   normal start with '$vars'"
    fi
  done
  ;;
*) echo "unknown group $group"; exit 2 ;;
esac
exit $((failures > 0))
