#!/bin/sh
# The filter window's runs through velostra-window, as a reviewer would make them: a
# stand-alone batch of three photographs turned black and white with "Finish
# Batch", Return typed into the text fields, and the plug-in's dialog run accepted
# and cancelled.
# usage: window_runs.sh VELOSTRA-DEV VELOSTRA-WINDOW SOURCE-DIR
set -eu
DEV=$1
WIN=$2
SRC=$3
. "$SRC/devtool/runs_common.sh"
# Largest saturation of an image (0 for grey), when ImageMagick is there.
saturation() {
    if command -v convert > /dev/null; then
        convert "$1" -colorspace HSL -channel G -separate -format "%[fx:maxima]" info:
    else
        echo 0
    fi
}

"$DEV" resize "$SRC/data/samples/coffee.jpg" a.jpg 480 320 > /dev/null
"$DEV" resize "$SRC/data/samples/coffee.jpg" b.jpg 320 480 > /dev/null
"$DEV" resize "$SRC/data/samples/coffee.jpg" c.jpg 400 400 > /dev/null
cksum a.jpg b.jpg c.jpg > before.sum
cat > steps <<'STEPS'
print ok
print controls
set FiMO v4bw
print title
print controls
print params FiMO
shot shot.png
ok
STEPS
VELOSTRA_WINDOW_STEPS=steps "$WIN" a.jpg b.jpg c.jpg > batch.txt 2> batch.err || fail "batch: exit $?"
grep -q '^ok: Finish Batch | Finish the batch session' batch.txt || fail "ok button"
[ "$(grep -c '^CFfc disabled shown$' batch.txt)" = 2 ] || fail "filter colour"
grep -q '^title: .* (modified)$' batch.txt || fail "title"
[ "$(grep -E '^(BWcc|CSsh) ' batch.txt | tr '\n' ';')" = "BWcc enabled hidden;CSsh enabled shown;BWcc enabled shown;CSsh enabled hidden;" ] || fail "film type panels"
grep -q '^params FiMO: 1983144567 1983144567 1983144567$' batch.txt || fail "batch parameters"
[ -s shot.png ] || fail "no screenshot"
for f in a.jpg b.jpg c.jpg; do
    grep " $f\$" before.sum > one.sum
    cksum "$f" | cmp -s - one.sum && fail "$f not rewritten"
    [ "$(saturation "$f")" = 0 ] || fail "$f is not black and white"
done

# Return typed into a text field is the field's, twice over: the window stays open
# and no photo is written. (Each run first waits for the preview, so that the view's
# first fit of the image is behind it.)
for i in 1 2 3 4; do "$DEV" resize "$SRC/data/samples/coffee.jpg" t$i.jpg 240 160 > /dev/null; done
cksum t1.jpg t2.jpg t3.jpg t4.jpg > typed.sum
for field in 'search|Sepia' 'box CGst|80'; do
    printf 'wait-preview\nfocus %s\ntype %s\nkey Return\nkey Return\nprint title\ncancel\n' "${field%|*}" "${field#*|}" > typed
    VELOSTRA_WINDOW_STEPS=typed "$WIN" t1.jpg t2.jpg t3.jpg t4.jpg > typed.txt 2> typed.err || fail "typed into $field: exit $?"
    grep -q '^title: ' typed.txt || fail "typed into $field: the window closed"
    cksum t1.jpg t2.jpg t3.jpg t4.jpg | cmp -s - typed.sum || fail "typed into $field: photos written"
done
printf 'wait-preview\nfocus zoom\ntype 115\nkey Return\nprint zoom\ncancel\n' > zoom-steps
VELOSTRA_WINDOW_STEPS=zoom-steps "$WIN" t1.jpg > zoom.txt 2> zoom.err || fail "zoom field: exit $?"
[ "$(cat zoom.txt)" = "preview ready
zoom: 115%" ] || fail "zoom field"

# A failed step says which and why.
printf 'print title\nset Zzzz 5\n' > bad
set +e
VELOSTRA_WINDOW_STEPS=bad "$WIN" a.jpg > bad.txt 2> bad.err
code=$?
set -e
[ $code = 5 ] || fail "failed step: exit $code"
grep -q '^step 2 failed: no control shows Zzzz$' bad.txt || fail "failed step text"

# The plug-in's dialog run: OK answers a black-and-white image, Cancel none.
"$DEV" resize "$SRC/data/samples/coffee.jpg" in.png 600 400 > /dev/null
printf 'print bar\nset FiMO v4bw\nok\n' > ok-steps
VELOSTRA_WINDOW_STEPS=ok-steps "$DEV" fake-plugin --app "$WIN" --run dialog in.png out.png > ok.txt 2> ok.err || fail "dialog ok: exit $?"
grep -q '^bar: Cancel 30 OK$' ok.txt || fail "plug-in bar"
grep -q '^result 0$' ok.txt || fail "dialog ok result"
[ "$(saturation out.png)" = 0 ] || fail "plug-in result is not black and white"
printf 'cancel\n' > cancel-steps
VELOSTRA_WINDOW_STEPS=cancel-steps "$DEV" fake-plugin --app "$WIN" --run dialog in.png out2.png > cancel.txt 2> cancel.err || fail "dialog cancel: exit $?"
grep -q '^recv 5' cancel.txt || fail "dialog cancel"
[ ! -e out2.png ] || fail "cancel wrote an image"
# Return in the zoom field of the plug-in's dialog zooms; it does not accept the filter.
printf 'wait-preview\nfocus zoom\ntype 200\nkey Return\nkey Return\nprint zoom\ncancel\n' > zoom-dialog
VELOSTRA_WINDOW_STEPS=zoom-dialog "$DEV" fake-plugin --app "$WIN" --run dialog in.png out3.png > zoomdlg.txt 2> zoomdlg.err || fail "dialog zoom: exit $?"
grep -q '^zoom: 200%$' zoomdlg.txt || fail "dialog zoom field"
grep -q '^recv 5' zoomdlg.txt || fail "dialog zoom: not cancelled"
[ ! -e out3.png ] || fail "Return in the zoom field rendered the image"
echo "all passed"
