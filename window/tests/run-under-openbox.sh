#!/bin/sh
# Runs a test under a virtual X server of the given size with the openbox window manager,
# which frames the windows as a desktop does: run-under-openbox.sh WIDTHxHEIGHT COMMAND...
# Exits 77 (skipped) where xvfb-run, openbox or xprop is missing.
for tool in xvfb-run openbox xprop; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
size=$1
shift
exec xvfb-run -a -s "-screen 0 ${size}x24 -nolisten tcp" sh -c '
  openbox --sm-disable > /dev/null 2>&1 &
  wm=$!
  # openbox is up once it names itself on the root window.
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id"; do
    tries=$((tries + 1))
    [ "$tries" -gt 200 ] && { echo "openbox did not start"; kill "$wm"; exit 1; }
    sleep 0.05
  done
  VELOSTRA_WINDOW_MANAGER=openbox "$@"
  rc=$?
  kill "$wm"
  exit "$rc"' sh "$@"
