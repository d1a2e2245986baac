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
# The report's outputs outlive the scratch folder, to be looked at.
cp report.pdf report-preview-001.png report.txt "$root/build/demo/"
echo
echo "(the report is kept as build/demo/report.pdf, build/demo/report-preview-001.png and build/demo/report.txt)"
if [ -x "$root/build/demo/converter/listmig" ] && [ -f "$root/examples/listmig/demo.sh" ]; then
  echo
  echo "== listmig: converting a list table"
  bash "$root/examples/listmig/demo.sh" "$root/build/demo/converter/listmig"
fi
