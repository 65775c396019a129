#!/usr/bin/env bash
# Builds the tools and runs the main job on the bundled sample photographs;
# results go to ./out (the samples themselves are never touched).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target velostra-dev
mkdir -p out
export QT_QPA_PLATFORM=offscreen
build/devtool/velostra-dev version
for f in data/samples/*.jpg; do
  name=$(basename "$f" .jpg)
  build/devtool/velostra-dev resize --kind 3 "$f" "out/$name-small.png" 320 240 && echo "wrote out/$name-small.png"
done
