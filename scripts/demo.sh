#!/usr/bin/env bash
# Builds the library and the examples, then runs the demo tour in a scratch folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh build
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQ5_BUILD_TESTS=OFF -DQ5_BUILD_BENCH=OFF
cmake --build build/demo -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build/demo/examples/demo"
if [ -x "$root/build/demo/converter/listmig" ] && [ -f "$root/examples/listmig/demo.sh" ]; then
  echo
  echo "== listmig: converting a list table"
  bash "$root/examples/listmig/demo.sh" "$root/build/demo/converter/listmig"
fi
