#!/bin/sh
# The filter window's workflow through velostra-window: strip thumbnails, a factory
# setting loaded by a click, an edit undone and redone by keys, a copy pasted onto
# the selected image, and the setting and window state remembered after OK (and kept
# after Cancel).
# usage: workflow_runs.sh VELOSTRA-DEV VELOSTRA-WINDOW SOURCE-DIR
set -eu
DEV=$1
WIN=$2
SRC=$3
. "$SRC/devtool/runs_common.sh"
export LANG=en_US.UTF-8
"$DEV" resize "$SRC/data/samples/coffee.jpg" a.jpg 480 320 > /dev/null
"$DEV" resize "$SRC/data/samples/chelsea.jpg" b.jpg 320 480 > /dev/null
"$DEV" resize "$SRC/data/samples/rocket.jpg" c.jpg 400 400 > /dev/null
cksum a.jpg b.jpg c.jpg > before.sum
cat > steps <<'STEPS'
print title
print tree
wait-thumbnails
load factory|B&W|Sepia Print
current 1
set Intn 30
print title
key Ctrl+Z
print title
key Ctrl+Y
print title
print params Intn
key Ctrl+V
print params Intn
shot shot.png
ok
STEPS
VELOSTRA_WINDOW_STEPS=steps "$WIN" a.jpg b.jpg c.jpg > first.txt 2> first.err || fail "first: exit $?"
expected='title: Korvelline Velostra 4 | Neutral
tree: Factory factory||Neutral
thumbnails: 3 rendered
title: Korvelline Velostra 4 | B&W | Sepia Print (modified)
title: Korvelline Velostra 4 | B&W | Sepia Print
title: Korvelline Velostra 4 | B&W | Sepia Print (modified)
params Intn: 100 30 100
params Intn: 100 30 100'
[ "$(cat first.txt)" = "$expected" ] || fail "first run"
[ -s shot.png ] || fail "no screenshot"
for f in a.jpg b.jpg c.jpg; do
    grep " $f\$" before.sum > one.sum
    cksum "$f" | cmp -s - one.sum && fail "$f not rendered"
done
conf="config/Korvelline/Velostra 4.conf"
for key in 'Last%20Mode=' 'last%20used=' 'screens=' 'geometry='; do
    grep -q "$key" "$conf" || fail "settings file: no $key"
done

"$DEV" resize "$SRC/data/samples/astronaut.jpg" d.jpg 300 300 > /dev/null
cksum d.jpg > d.sum
grep 'last%20used=' "$conf" > used.before
printf 'print title\nprint tree\ncancel\n' > again
VELOSTRA_WINDOW_STEPS=again "$WIN" d.jpg > second.txt 2> second.err || fail "second: exit $?"
[ "$(cat second.txt)" = "title: Korvelline Velostra 4 | B&W | Sepia Print (modified)
tree: Factory none" ] || fail "second run"
cksum d.jpg | cmp -s - d.sum || fail "cancel changed the photo"
grep 'last%20used=' "$conf" | cmp -s - used.before || fail "cancel changed the last used setting"
echo "all passed"
