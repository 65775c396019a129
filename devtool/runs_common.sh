# Sourced by the run scripts: a private temporary folder as the working folder, the
# program's folders inside it, and fail(), which shows the collected outputs.
set -eu
T=$(mktemp -d)
# The single-instance objects of this run's user folder (named after it as
# InstanceChannel::DefaultKey names them) go with the run, also when it fails midway.
instance="Velostra_4ou-0t289.$(printf '%s' "$T/user" | sha1sum | cut -c1-8)"
trap 'rm -f /dev/shm/velostra.*."$instance".*; rm -rf "$T"' EXIT
chmod 700 "$T"
cd "$T"
export XDG_RUNTIME_DIR="$T" QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$T/config" VELOSTRA_USERDATA_DIR="$T/user"

fail() {
    echo "FAILED: $*"
    for f in *.txt; do echo "== $f"; cat "$f"; done
    exit 1
}
