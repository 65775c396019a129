#!/usr/bin/env bash
# The velostra program on two photos under a real X server with a window manager
# (Xvfb and openbox), driven with real key and mouse events (xdotool) as a person
# drives it: a Return or Escape that answers one of the window's dialogs, pressed
# twice in quick succession or held until it repeats, never finishes the batch or
# cancels the window, and the photos stay byte for byte as they were. A click on a
# setting and Return still finish the batch: both photos are written and the program
# ends.
#
# Usage: dialog-keys.sh PROGRAM APPDATA_DIR SAMPLES_DIR
# Ends with 77 (skipped) where Xvfb, openbox or xdotool is missing. With
# VELOSTRA_SCREENSHOTS set to a folder, a screenshot of each step goes there.
set -u
program=$(realpath "$1")
appdata=$(realpath "$2")
samples=$(realpath "$3")

for tool in Xvfb openbox xdotool xwininfo xprop sha256sum; do
  if ! command -v "$tool" > /dev/null; then
    echo "skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
  done
  # A program ended by the test leaves its single-instance objects, named by its
  # user folder, for the next start to find dead: this user's are the test's own.
  rm -f /dev/shm/*"ou-0t289.$(printf %s "$work/user" | sha1sum | cut -c1-8)."*
  rm -rf "$work"
}
trap cleanup EXIT

screenshot() {
  [ -n "${VELOSTRA_SCREENSHOTS:-}" ] && command -v import > /dev/null &&
    import -window root "$VELOSTRA_SCREENSHOTS/dialog-keys-$1.png" 2> /dev/null
  return 0
}

photos_unchanged() { (cd "$work/photos" && sha256sum --quiet -c "$work/sums" > /dev/null 2>&1); }
step="starting"
fail() {
  echo "FAILED at '$step': $*"
  screenshot failed
  if [ -n "${app:-}" ] && ! kill -0 "$app" 2> /dev/null; then
    wait "$app"
    echo "the program has ended with status $?"
  fi
  [ -s "$work/sums" ] && ! photos_unchanged && echo "the photos were written"
  [ -s "$work/app.log" ] && { echo "--- the program's output:"; cat "$work/app.log"; }
  exit 1
}

# Polls a command until it succeeds: every 50 ms, for at most $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.05
  done
}

# An X server of its own on a free display, and the window manager.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 20 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id"' ||
  fail "openbox did not start: $(cat "$work/openbox.log")"

# Copies of two sample photos, a user of its own.
mkdir -p "$work/photos" "$work/user" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
cp "$samples/chelsea.jpg" "$work/photos/a.jpg"
cp "$samples/coffee.jpg" "$work/photos/b.jpg"
(cd "$work/photos" && sha256sum a.jpg b.jpg > "$work/sums")

photos_rewritten() {
  local f
  for f in a.jpg b.jpg; do
    grep -q "$(cd "$work/photos" && sha256sum "$f")" "$work/sums" && return 1
  done
  return 0
}

(cd "$work/photos" && exec env QT_QPA_PLATFORM=xcb VELOSTRA_USERDATA_DIR="$work/user" XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/runtime" VELOSTRA_APPDATA_DIR="$appdata" "$program" a.jpg b.jpg > "$work/app.log" 2>&1) &
app=$!
pids+=($app)

title="Korvelline Velostra 4"
step="the window opens"
window_shown() {
  kill -0 "$app" 2> /dev/null || fail "the program ended"
  xdotool search --onlyvisible --name "^$title" > /dev/null 2>&1
}
wait_for 60 window_shown || fail "no window"

active_name() { xdotool getactivewindow getwindowname 2> /dev/null; }
is_active() { [ "$(active_name)" = "$1" ]; }
wait_for 30 is_active "$title | Neutral" || fail "the window is not active: '$(active_name)'"
# The window is the one that has become active under that name (a busy start may map
# and name more than one top-level window before it).
window=$(xdotool getactivewindow)

# The window still stands, and nothing touched the photos.
still_open() {
  kill -0 "$app" 2> /dev/null || fail "the program ended"
  xdotool search --onlyvisible --name "^$title" > /dev/null || fail "the window is gone"
  photos_unchanged || fail "a photo was changed"
}

# The factory list's first two settings, in the window's own coordinates (the list
# is under the navigator, the settings tabs, the film-type choice and the search);
# the Factory tab above them.
chosen() { [ "$(current_setting)" = "$1" ]; }
click_setting() {
  local name=$1 y
  case "$name" in
    "Neutral") y=427 ;;
    "Neutral (B&W)") y=441 ;;
  esac
  # (A saved setting shows the User list: the Factory tab first.)
  xdotool mousemove --window "$window" 46 311 click 1 mousemove --window "$window" 82 "$y" click 1
  wait_for 20 chosen "$name" || fail "a click on '$name' did not choose it (title '$(xdotool getwindowname "$window")')"
}

# After a step, the window answers the next event as ever: a click on a setting
# other than the current one chooses it. X hands the events over in order, so the
# keys before the click have been handled by then.
current_setting() { xdotool getwindowname "$window" 2> /dev/null | sed 's/.* | //'; }
window_answers() {
  if [ "$(current_setting)" = "Neutral" ]; then click_setting "Neutral (B&W)"; else click_setting "Neutral"; fi
  still_open
}

wait_for_dialog() { wait_for 20 is_active "$1" || fail "no dialog '$1' (active: '$(active_name)')"; }
saved() { test -e "$work/user/Korvelline/Velostra 4/Velostra/$1.f1s"; }

step="a setting clicked"
click_setting "Neutral (B&W)"
still_open
screenshot 1-setting

step="Ctrl+S, a name, Return, Return"
xdotool key ctrl+s
wait_for_dialog "Settings Properties"
xdotool type --delay 30 "Mine One"
screenshot 2-save
xdotool key Return
sleep 0.3 # the second press follows the first as a person's does
xdotool key Return
wait_for 20 saved "Mine One" || fail "the setting was not saved"
window_answers

step="Ctrl+S, a name, Return held"
xdotool key ctrl+s
wait_for_dialog "Settings Properties"
xdotool type --delay 30 "Mine Two"
xdotool keydown Return
sleep 1.5 # held: the server repeats the key
xdotool keyup Return
wait_for 20 saved "Mine Two" || fail "the setting was not saved"
window_answers

step="Ctrl+K, Return, Return"
xdotool key ctrl+k
wait_for_dialog "Preferences"
screenshot 3-preferences
xdotool key Return
sleep 0.3
xdotool key Return
window_answers

step="a value changed, Ctrl+K, Escape, Escape"
# The Overall Intensity slider's handle dragged to the left: an edit Cancel would
# throw away.
xdotool mousemove --window "$window" 797 45 mousedown 1 mousemove --window "$window" 760 45 \
  mousemove --window "$window" 730 45 mouseup 1
modified() { xdotool getwindowname "$window" 2> /dev/null | grep -q ' (modified)$'; }
wait_for 20 modified || fail "the drag changed no value"
xdotool key ctrl+k
wait_for_dialog "Preferences"
xdotool key Escape
sleep 0.3
xdotool key Escape
# The window answers Ctrl+K with its dialog again, and still holds the edit.
xdotool key ctrl+k
wait_for_dialog "Preferences"
modified || fail "the edit is gone"
still_open
screenshot 4-still-open
xdotool key Escape
wait_for 20 is_active "$(xdotool getwindowname "$window")" || fail "the window is not active again"

step="a click on a setting, Return: Finish Batch"
# The click is handled after the dialog's close, however busy the program is; a
# second past it, the window's rest after its last dialog closed is over on its
# clock too.
window_answers
sleep 1
xdotool key Return
wait_for 120 sh -c "! kill -0 $app 2> /dev/null" || fail "the program did not end"
wait "$app"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with $status"
photos_rewritten || fail "the photos were not both written"
echo "passed: the dialogs' keys stayed in the dialogs; Return finished the batch"
