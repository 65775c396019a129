#!/usr/bin/env bash
# Stops installs with signals at chosen moments of the clock: SIGKILL, and the
# termination signals, after which the stopped install itself must have left no
# temporary name. Right after each stopped install the uninstaller runs on a copy of the
# root and must leave no temporary name either (a registry file's "*.json.tmp.PID", a
# partial ".NAME.XXXXXX", a "velostra-runtime-*" folder). Then the root is installed
# again and uninstalled, and compared with one that was installed and uninstalled
# without interruption (every path and every registry value). Prints what each stop
# left and whether the root came out as the clean one; exits 1 when one did not.
#   [SIGNALS="KILL TERM INT HUP"] setup/interrupted-installs.sh [BUILD_DIR [WORK_DIR [SECONDS...]]]
set -u
build=${1:-build}
work=${2:-}
own_work=0
[ -n "$work" ] || { work=$(mktemp -d); own_work=1; }
shift $(( $# > 2 ? 2 : $# ))
V="$build/devtool/velostra-dev"
U="$build/setup/velostra-uninstall"
times=("$@")
[ ${#times[@]} -gt 0 ] || times=(0.01 0.02 0.03 0.04 0.05 0.055 0.058 0.06 0.07 0.08 0.09 0.10 0.11 0.12 0.13 0.14 0.15 0.17 0.19 0.20)
read -r -a signals <<< "${SIGNALS:-KILL TERM INT HUP}"
quiet() { "$@" >/dev/null 2>&1; }
fresh_root() {
  rm -rf "$1"; quiet "$V" setup root "$1"
  mkdir -p "$1/PS/Plug-ins" "$1/AppData/Adobe/Lightroom/External Editor Presets"
  quiet "$V" setup reg "$1" set HKLM 64 'SOFTWARE\Adobe\Photoshop\12.0' PluginPath "$1/PS/Plug-ins"
}
uninstall() { quiet "$1/Program Files (x86)/Korvelline/Velostra 4/Korvelline Velostra 4 Uninstaller.exe" "Velostra 4" --yes; }
snapshot() { (cd "$1" && find . -mindepth 1 | sort; "$V" setup reg "$1" dump 2>&1 | sed "s#$1#ROOT#g"); }
temporaries() { (cd "$1" && find . -mindepth 1 \( -name '.*' -o -name '*.tmp.*' -o -name 'velostra-runtime-*' \) | tr '\n' ' '); }

mkdir -p "$work"
fresh_root "$work/clean"; quiet "$V" setup install "$work/clean" --hosts all; uninstall "$work/clean"
snapshot "$work/clean" > "$work/clean.txt"
differ=0
runs=0
for signal in "${signals[@]}"; do
  for t in "${times[@]}"; do
    runs=$((runs + 1))
    r="$work/stopped"
    fresh_root "$r"
    { timeout -s "$signal" "$t" "$V" setup install "$r" --hosts all; } >/dev/null 2>&1; code=$?
    left=$(temporaries "$r")
    # The uninstaller right after the stop, whether or not the uninstall entry is there.
    rm -rf "$work/uninstalled"; cp -a "$r" "$work/uninstalled"
    quiet "$U" --root "$work/uninstalled" --yes "Velostra 4"; removed=$?
    after=$(temporaries "$work/uninstalled")
    quiet "$V" setup install "$r" --hosts all; second=$?
    uninstall "$r"
    snapshot "$r" > "$work/stopped.txt"
    faults=""
    [ "$signal" = KILL ] || [ -z "$left" ] || faults="$faults; the stopped install left temporary names"
    [ -z "$after" ] || faults="$faults; the uninstaller (exit $removed) left [$after]"
    diff "$work/clean.txt" "$work/stopped.txt" > "$work/diff.txt" || faults="$faults; differs from the clean root"
    line="SIG$signal at $t s (exit $code): left [$left] -> install (exit $second), uninstall"
    if [ -z "$faults" ]; then
      echo "$line: as the clean root"
    else
      differ=$((differ + 1))
      echo "$line${faults}"
      sed 's/^/    /' "$work/diff.txt"
    fi
  done
done
echo "$differ of $runs differ"
rm -rf "$work/clean" "$work/stopped" "$work/uninstalled"
[ "$own_work" = 0 ] || rm -rf "$work"
exit $((differ > 0))
