# Sourced by the run scripts: a private temporary folder as the working folder, the
# program's folders inside it, and fail(), which shows the collected outputs.
set -eu
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
chmod 700 "$T"
cd "$T"
export XDG_RUNTIME_DIR="$T" QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$T/config" VELOSTRA_USERDATA_DIR="$T/user"

fail() {
    echo "FAILED: $*"
    for f in *.txt; do echo "== $f"; cat "$f"; done
    exit 1
}
