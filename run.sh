#!/usr/bin/env bash
# Builds the application and renders the bundled sample photographs with factory
# looks, one folder of results per look below ./out. The photographs are copied
# first: only the copies are rendered, the samples themselves are never touched.
#   ./run.sh                          a colour look and a black-and-white look
#   ./run.sh "Color|Cross Process"    any factory look, as <category>|<name>
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target velostra
export QT_QPA_PLATFORM=offscreen # no window is opened; no display is needed

looks=("$@")
[ ${#looks[@]} -eq 0 ] && looks=("Color|Warm Print" "B&W|Classic Grain")
status=0
for look in "${looks[@]}"; do
  folder="out/$(printf '%s' "${look#*|}" | tr 'A-Z' 'a-z' | tr -cs 'a-z0-9' '-' | sed 's/-$//')"
  rm -rf "$folder"
  mkdir -p "$folder"
  cp data/samples/*.jpg "$folder"/
  chmod u+w "$folder"/*.jpg # the copies are rendered in place, whatever mode the samples have
  echo "== factory|$look -> $folder"
  build/app/velostra -no-ui "-s:factory|$look" "$folder"/*.jpg || status=$?
done
exit $status
