#!/usr/bin/env bash
# Kills installs with SIGKILL at chosen moments, then installs again and uninstalls, and
# compares each root with one that was installed and uninstalled without interruption
# (every path and every registry value). Prints what each kill left and whether the
# root came out as the clean one; exits 1 when one did not.
#   setup/interrupted-installs.sh [BUILD_DIR [WORK_DIR [SECONDS...]]]
set -u
build=${1:-build}
work=${2:-}
own_work=0
[ -n "$work" ] || { work=$(mktemp -d); own_work=1; }
shift $(( $# > 2 ? 2 : $# ))
V="$build/devtool/velostra-dev"
times=("$@")
[ ${#times[@]} -gt 0 ] || times=(0.01 0.02 0.03 0.04 0.05 0.055 0.058 0.06 0.07 0.08 0.09 0.10 0.11 0.12 0.13 0.14 0.15 0.17 0.19 0.20)
quiet() { "$@" >/dev/null 2>&1; }
fresh_root() {
  rm -rf "$1"; quiet "$V" setup root "$1"
  mkdir -p "$1/PS/Plug-ins" "$1/AppData/Adobe/Lightroom/External Editor Presets"
  quiet "$V" setup reg "$1" set HKLM 64 'SOFTWARE\Adobe\Photoshop\12.0' PluginPath "$1/PS/Plug-ins"
}
uninstall() { quiet "$1/Program Files (x86)/Korvelline/Velostra 4/Korvelline Velostra 4 Uninstaller.exe" "Velostra 4" --yes; }
snapshot() { (cd "$1" && find . -mindepth 1 | sort; "$V" setup reg "$1" dump 2>&1 | sed "s#$1#ROOT#g"); }

mkdir -p "$work"
fresh_root "$work/clean"; quiet "$V" setup install "$work/clean" --hosts all; uninstall "$work/clean"
snapshot "$work/clean" > "$work/clean.txt"
differ=0
for t in "${times[@]}"; do
  r="$work/killed"
  fresh_root "$r"
  { timeout -s KILL "$t" "$V" setup install "$r" --hosts all; } >/dev/null 2>&1; code=$?
  left=$(cd "$r" && find . -mindepth 1 \( -name '.*' -o -name '*.tmp.*' -o -name 'velostra-runtime-*' \) | tr '\n' ' ')
  quiet "$V" setup install "$r" --hosts all; second=$?
  uninstall "$r"
  snapshot "$r" > "$work/killed.txt"
  if diff "$work/clean.txt" "$work/killed.txt" > "$work/diff.txt"; then
    echo "kill at $t s (exit $code): left [$left] -> install (exit $second), uninstall: as the clean root"
  else
    differ=$((differ + 1))
    echo "kill at $t s (exit $code): left [$left] -> install (exit $second), uninstall: differs"
    sed 's/^/    /' "$work/diff.txt"
  fi
done
echo "$differ of ${#times[@]} differ"
rm -rf "$work/clean" "$work/killed"
[ "$own_work" = 0 ] || rm -rf "$work"
exit $((differ > 0))
