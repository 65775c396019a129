#!/bin/sh
# The plug-in runs of "velostra-dev fake-plugin" against the application, as a
# reviewer would make them: render, dialog (OK and Cancel), keep-alive, re-attach and
# abandon, each checked on what it prints, writes and leaves behind.
# usage: fake_plugin_runs.sh VELOSTRA-DEV VELOSTRA SOURCE-DIR
set -eu
DEV=$1
APP=$2
SRC=$3
. "$SRC/devtool/runs_common.sh"
plugin() {
    out=$1
    shift
    "$DEV" fake-plugin --app "$APP" --setting s.f1s "$@" > "$out.txt" 2> "$out.err" || fail "$out: exit $?"
}

"$DEV" resize --depth 16 "$SRC/data/samples/coffee.jpg" in.png 1200 700 > /dev/null
cp "$SRC/data/factory/Tone/Strong Contrast.f1s" s.f1s
"$DEV" render --setting s.f1s in.png ref.png > /dev/null

plugin render --run render in.png out.png
tiles=$(grep '^recv 15' render.txt | tr '\n' ';')
[ "$tiles" = "recv 15 0,200,500,700 first=1;recv 15 500,200,1000,700 first=0;recv 15 1000,200,1200,700 first=0;recv 15 0,0,500,200 first=0;recv 15 500,0,1000,200 first=0;recv 15 1000,0,1200,200 first=0;" ] || fail "tiles: $tiles"
grep -q '^result 0$' render.txt || fail "render result"
cmp -s out.png ref.png || fail "render output differs from velostra-dev render"

# A mask over the top half: the bottom half stays as it was, the top half changes.
printf 'P5\n1200 700\n255\n' > mask.pgm
head -c 1200 /dev/zero | tr '\0' '\377' > row.bin
for i in $(seq 350); do cat row.bin; done >> mask.pgm
head -c $((350 * 1200)) /dev/zero >> mask.pgm
"$DEV" resize --depth 16 in.png in.ppm 1200 700 > /dev/null
plugin mask --mask mask.pgm --run render in.png masked.ppm
grep -q '^recv 17 ' mask.txt || fail "mask: not fetched"
half=$((350 * 1200 * 6))
tail -c $half in.ppm > in.bottom
tail -c $half masked.ppm > out.bottom
cmp -s in.bottom out.bottom || fail "mask: pixels outside the selection changed"
cmp -s in.ppm masked.ppm && fail "mask: nothing changed inside the selection"

VELOSTRA_TEST_CLOSE_WINDOW=ok:300 plugin dialog --run dialog in.png dialog.png
grep -q '^recv 4$' dialog.txt || fail "dialog: no OK"
grep -q '^params .*NLnl=1' dialog.txt || fail "dialog: no NLnl"
grep -q '^params .*BWpu=' dialog.txt || fail "dialog: the setting's keys"
cmp -s dialog.png ref.png || fail "dialog output"

VELOSTRA_TEST_CLOSE_WINDOW=cancel:300 plugin cancel --run dialog in.png
grep -q '^recv 5$' cancel.txt || fail "cancel: no 5"
grep -q 'exit 0 after' cancel.txt || fail "cancel: application exit"

plugin keepalive --run keepalive:1 in.png
grep -q '^send 26$' keepalive.txt || fail "keep-alive: no 26"
# It waits out its keep-alive (no upper bound here: a loaded machine is slower).
grep -Eq 'exit 0 after ([1-9]|0\.9)[0-9.]* s' keepalive.txt || fail "keep-alive: exit"

plugin reattach --run reattach in.png reattach.png
[ "$(grep -c '^send 21$' reattach.txt)" = 1 ] || fail "reattach: 21"
[ "$(grep -c '^send 3$' reattach.txt)" = 1 ] || fail "reattach: a second 3"
[ "$(grep -c '^result 0$' reattach.txt)" = 2 ] || fail "reattach: two renders"
cmp -s reattach.png ref.png || fail "reattach output"

plugin abandon --run abandon in.png
grep -q 'An unexpected error has occurred.  The filter will now exit.' abandon.err || fail "abandon: watchdog text"
grep -Eq 'exit 0 after ([3-9]|2\.9)[0-9.]* s' abandon.txt || fail "abandon: the watchdog's end"

# Nothing of the runs stays behind.
for id in $(sed -n 's/^channel \([0-9]*\) pid .*/\1/p' *.txt); do
    if ls /dev/shm | grep -q "$id"; then fail "objects of channel $id left in /dev/shm"; fi
done
echo "fake-plugin runs: all passed"
