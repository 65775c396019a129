#!/bin/sh
# The filter plug-in's runs in pshost against the application, each checked on what it
# prints, writes and leaves behind.
# usage: plugin_runs.sh PSHOST VELOSTRA-DEV PLUGIN VELOSTRA SOURCE-DIR
set -eu
HOST=$1
DEV=$2
PLUGIN=$3
APP=$4
SRC=$5
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
chmod 700 "$T"
cd "$T"
export XDG_RUNTIME_DIR="$T" QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$T/config" VELOSTRA_USERDATA_DIR="$T/user"
export VELOSTRA_REGISTRY_ROOT="$T/no-registry"
unset VELOSTRA_TEST_CLOSE_WINDOW || true

fail() {
    echo "FAILED: $*"
    for f in *.txt; do echo "== $f"; cut -c1-300 "$f"; done
    exit 1
}
# run NAME [env...] -- pshost arguments
run() {
    name=$1
    shift
    timeout 120 "$HOST" run "$@" > "$name.txt" 2> "$name.err" || true
}
ok4() { grep -q "^run $2 [a-z]*: prepare 0 start 0 continue 0 finish 0 app [0-9]" "$1.txt" || fail "$1: run $2 not 0 0 0 0"; }
clean() {
    grep -q '^nothing left in /dev/shm$' "$1.txt" || fail "$1: objects left in /dev/shm"
    grep -q 'application still running' "$1.txt" && fail "$1: the application stayed"
    return 0
}

# The library: no Qt, two exports, the resource tables.
readelf -d "$PLUGIN" | grep NEEDED | grep -qi qt && fail "the plug-in links Qt"
[ "$(nm -D --defined-only "$PLUGIN" | awk '{print $3}' | sort | tr '\n' ' ')" = "VelostraEntryPoint VelostraPluginResources " ] ||
    fail "exports: $(nm -D --defined-only "$PLUGIN")"
"$HOST" dump-resources "$PLUGIN" > resources.out
cmp -s resources.out "$SRC/plugin/tests/data/resources.txt" || fail "resources differ: $(diff resources.out "$SRC/plugin/tests/data/resources.txt")"

"$DEV" resize --depth 16 "$SRC/data/samples/coffee.jpg" in16.png 600 400 > /dev/null
"$DEV" resize --depth 8 "$SRC/data/samples/coffee.jpg" in8.jpg 451 300 > /dev/null
cp "$SRC/data/factory/Tone/Strong Contrast.f1s" s.f1s
"$DEV" render --setting s.f1s in16.png ref16.ppm > /dev/null
"$DEV" render --setting s.f1s in8.jpg ref8.ppm > /dev/null
"$DEV" resize --depth 16 in16.png in16.ppm 600 400 > /dev/null

# Scripted runs: the application's render, pixel for pixel.
run scripted16 "$PLUGIN" in16.png out16.ppm --setting s.f1s --runs scripted
ok4 scripted16 1
cmp -s out16.ppm ref16.ppm || fail "16-bit output differs from velostra-dev render"
clean scripted16
run scripted8 "$PLUGIN" in8.jpg out8.ppm --setting s.f1s --runs scripted
ok4 scripted8 1
cmp -s out8.ppm ref8.ppm || fail "8-bit output differs from velostra-dev render"

# A selection over the top half: the bottom half stays as it was.
printf 'P5\n600 400\n255\n' > mask.pgm
head -c 600 /dev/zero | tr '\0' '\377' > row.bin
for i in $(seq 200); do cat row.bin; done >> mask.pgm
head -c $((200 * 600)) /dev/zero >> mask.pgm
run selection "$PLUGIN" in16.png sel.ppm --setting s.f1s --runs scripted --selection mask.pgm
ok4 selection 1
half=$((200 * 600 * 6))
tail -c $half in16.ppm > in.bottom
tail -c $half sel.ppm > sel.bottom
cmp -s in.bottom sel.bottom || fail "selection: pixels outside changed"
cmp -s in16.ppm sel.ppm && fail "selection: nothing changed inside"

# A layer with transparency: its transparency plane is the host's.
run transparency "$PLUGIN" in16.png tr.png --setting s.f1s --runs scripted --transparency
ok4 transparency 1

# Without colour services the plug-in's own conversions stand in.
run nocolor "$PLUGIN" in16.png nc.ppm --setting s.f1s --runs scripted --no-color-services
ok4 nocolor 1

# The host aborts at its first abort check: a render long enough to be asked (the
# heavy look's wide blurs, on 12 megapixels), however fast the machine renders.
"$DEV" resize --depth 16 in16.png big.png 4000 3000 > /dev/null
cp "$SRC/effects/tests/data/bw-heavy.f1s" heavy.f1s
run abort "$PLUGIN" big.png abort.ppm --setting heavy.f1s --runs scripted --abort-after 1
grep -q '^run 1 scripted: prepare 0 start 0 continue 1 finish 1 ' abort.txt || fail "abort: continue 1"
clean abort

# The dialog, then its replay from the recording: the same pixels.
VELOSTRA_TEST_CLOSE_WINDOW=ok:300 run dialog "$PLUGIN" in16.png dialog.ppm --setting s.f1s --runs dialog,scripted
ok4 dialog 1
ok4 dialog 2
[ "$(sed -n 's/^run 1 pixels //p' dialog.txt)" = "$(sed -n 's/^run 2 pixels //p' dialog.txt)" ] || fail "dialog: the replay differs"
# Without recorded parameters the window starts from the last used setting (none in
# this fresh store: the neutral one); what it rendered is recorded for the replay.
grep -q '^run 1 recorded .*CFbr=' dialog.txt || fail "dialog: nothing recorded"
clean dialog

# Cancel: start 1, and the application goes.
VELOSTRA_TEST_CLOSE_WINDOW=cancel:300 run cancel "$PLUGIN" in16.png cancel.ppm --setting s.f1s --runs dialog
grep -q '^run 1 dialog: prepare 0 start 1 continue - finish - ' cancel.txt || fail "cancel: start 1"
grep -Eq '^application [0-9]* (exit 0|gone)$' cancel.txt || fail "cancel: the application's exit"
cmp -s cancel.ppm in16.ppm || fail "cancel: the document changed"
clean cancel

# Enter in the wait dialog ends it unaccepted; Escape brings the application forward
# and keeps it.
VELOSTRA_TEST_CLOSE_WINDOW=ok:5000 run enter "$PLUGIN" in16.png enter.ppm --setting s.f1s --runs dialog --dialog-key enter@300
grep -q '^run 1 dialog: prepare 0 start 1 ' enter.txt || fail "enter: start 1"
clean enter
# Enter before the application has its window: the application, waiting for pixels the
# plug-in will not send, sees the plug-in's channel gone and ends.
VELOSTRA_TEST_CLOSE_WINDOW=ok:5000 run enterearly "$PLUGIN" in16.png enter.ppm --setting s.f1s --runs dialog --dialog-key enter@1
grep -q '^run 1 dialog: prepare 0 start 1 ' enterearly.txt || fail "early enter: start 1"
clean enterearly
VELOSTRA_TEST_CLOSE_WINDOW=ok:1500 run escape "$PLUGIN" in16.png escape.ppm --setting s.f1s --runs dialog --dialog-key escape@300
grep -q '^allow foreground [0-9]' escape.txt || fail "escape: no activation"
ok4 escape 1

# A new layer kept alive, then the layer automation's replay: one application.
VELOSTRA_TEST_CLOSE_WINDOW=ok:300 run newlayer "$PLUGIN" in16.png nl.ppm --setting s.f1s --runs newlayer,reattach --layer-automation first
ok4 newlayer 1
ok4 newlayer 2
a1=$(sed -n 's/^run 1 newlayer: .* app //p' newlayer.txt)
a2=$(sed -n 's/^run 2 reattach: .* app //p' newlayer.txt)
[ -n "$a1" ] && [ "$a1" = "$a2" ] || fail "newlayer: two applications ($a1, $a2)"
grep -q "^run 1 recorded NLav=4 NLab=true .* NLri=$a1 NLrt=[0-9]" newlayer.txt || fail "newlayer: recording keys"
grep -Eq "^application $a1 (exit 0|gone)$" newlayer.txt || fail "newlayer: the application's exit"
cmp -s nl.ppm dialog.ppm || fail "newlayer: output differs from the dialog's"
clean newlayer
# The kept application gone before the replay: the replay fails, launches nothing, and
# leaves nothing behind.
VELOSTRA_TEST_CLOSE_WINDOW=ok:300 run gone "$PLUGIN" in16.png gone.ppm --setting s.f1s --runs newlayer,reattach --layer-automation first --kill-app-after-run 1
grep -q '^run 2 reattach: prepare 0 start -1 continue - finish - app -$' gone.txt || fail "gone: the replay"
clean gone

# Both event ids known and a 16-bit document: no new layer, the render as usual.
VELOSTRA_TEST_CLOSE_WINDOW=ok:300 run bothids "$PLUGIN" in16.png both.ppm --setting s.f1s --runs newlayer --layer-automation both
ok4 bothids 1
cmp -s both.ppm dialog.ppm || fail "both ids: output differs from the dialog's"

# Alone in a folder: the registry's "ServerPath", else the launch failure.
mkdir alone
cp "$PLUGIN" alone/
run nopath alone/*.8bf in16.png np.ppm --setting s.f1s --runs scripted
grep -q '^run 1 scripted: prepare 0 start -1 ' nopath.txt || fail "no path: start -1"
grep -q ' -server:[0-9]* -clientpid:[0-9]* Unable to launch server at $' nopath.err || fail "no path: the launch text"
"$DEV" setup root "$T/machine" > /dev/null
"$DEV" setup reg "$T/machine" set HKLM 64 'Software\Korvelline\Velostra 4' ServerPath "$APP" > /dev/null
VELOSTRA_REGISTRY_ROOT="$T/machine/registry" run serverpath alone/*.8bf in16.png sp.ppm --setting s.f1s --runs scripted
ok4 serverpath 1
cmp -s sp.ppm ref16.ppm || fail "server path: output differs"

# The application killed while it hands the result over: continue -1 within 3 s.
run killed "$PLUGIN" big.png killed.ppm --setting s.f1s --runs scripted --kill-app-at-output
grep -q '^run 1 scripted: prepare 0 start 0 continue -1 ' killed.txt || fail "killed: continue -1"
ms=$(sed -n 's/^continue ended \([0-9]*\) ms after the kill$/\1/p' killed.txt)
[ -n "$ms" ] && [ "$ms" -lt 3000 ] || fail "killed: continue ended after $ms ms"
clean killed

# The application killed at each phase of a run: the run fails, never "continue 0" (one
# rectangle is also the last one), and nothing of either process stays behind.
killapp() {
    name=$1
    phase=$2
    shift 2
    run "$name" "$@" --kill-app-at "$phase"
    grep -q "^killed application [0-9]* at $phase$" "$name.txt" || fail "$name: never at $phase"
    grep -Eq '^run 1 [a-z]*: prepare 0 start (1|-1 continue -|0 continue (1|-1)) ' "$name.txt" || fail "$name: reported as done"
    clean "$name"
}
for phase in launch input output; do
    killapp "appscripted-$phase" "$phase" "$PLUGIN" in16.png ka.ppm --setting s.f1s --runs scripted
done
killapp apprender render "$PLUGIN" big.png ka.ppm --setting heavy.f1s --runs scripted
for phase in input dialog window; do
    VELOSTRA_TEST_CLOSE_WINDOW=ok:5000 killapp "appdialog-$phase" "$phase" "$PLUGIN" in16.png ka.ppm --setting s.f1s --runs dialog
done
# Killed between two runs: the second starts an application of its own and gives back
# what the dead one left.
run between "$PLUGIN" in16.png between.ppm --setting s.f1s --runs scripted,scripted --kill-app-after-run 1
ok4 between 2
clean between

# The host killed (or both ended by SIGTERM) at each phase: the application ends by
# itself and nothing of the run stays behind, the dead host's objects included.
hostgone() {
    name=$1
    what=$2
    phase=$3
    shift 3
    run "$name" "$@" "$what" "$phase"
    line=$(grep -E '^(killing|terminating) the host [0-9]* at ' "$name.txt") || fail "$name: never at $phase"
    host=$(echo "$line" | sed -n 's/^[a-z]* the host \([0-9]*\) .*/\1/p')
    app=$(echo "$line" | sed -n 's/.* application \([0-9]*\) .*/\1/p')
    channel=$(echo "$line" | sed -n 's/.* channel \([0-9]*\).*/\1/p')
    [ -n "$app" ] && [ "$app" != 0 ] && [ -n "$channel" ] || fail "$name: no application seen ($line)"
    "$HOST" wait-gone "$app" 30 || fail "$name: the application stayed"
    left=$(ls /dev/shm | grep -e "$channel" -e "Params$host" -e "\.r\.$host\." -e "\.r\.$app\." || true)
    [ -z "$left" ] || fail "$name: left in /dev/shm: $left"
}
for phase in launch input output; do
    hostgone "hostscripted-$phase" --kill-host-at "$phase" "$PLUGIN" in16.png kh.ppm --setting s.f1s --runs scripted
done
hostgone hostrender --kill-host-at render "$PLUGIN" big.png kh.ppm --setting heavy.f1s --runs scripted
for phase in input dialog window; do
    VELOSTRA_TEST_CLOSE_WINDOW=ok:5000 hostgone "hostdialog-$phase" --kill-host-at "$phase" "$PLUGIN" in16.png kh.ppm --setting s.f1s --runs dialog
done
VELOSTRA_TEST_CLOSE_WINDOW=ok:5000 hostgone terminated --terminate-group-at window "$PLUGIN" in16.png kh.ppm --setting s.f1s --runs dialog
grep -q '^run 1 ' terminated.txt && fail "terminated: the host ran on after SIGTERM"

# A scripted run whose recording names no film (or that recorded nothing): the editor
# says why the recorded setting cannot be used, and no application stays.
run nofilm "$PLUGIN" in16.png nofilm.ppm --setting s.f1s --without-key FiMO --runs scripted
run unrecorded "$PLUGIN" in16.png unrec.ppm --runs scripted
for name in nofilm unrecorded; do
    grep -q '^run 1 scripted: prepare 0 start -1 continue - finish - ' $name.txt || fail "$name: start -1"
    grep -q '^alert Error: The recorded setting cannot be used: it does not say which film' $name.txt ||
        fail "$name: no alert"
    clean $name
done
cmp -s nofilm.ppm in16.ppm || fail "nofilm: the document changed"

echo "plug-in runs: all passed"
