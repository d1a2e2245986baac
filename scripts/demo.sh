#!/usr/bin/env bash
# Builds the library and the examples, then runs the demo tour.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQ5_BUILD_TESTS=OFF -DQ5_BUILD_BENCH=OFF
cmake --build build/demo -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$OLDPWD/build/demo/examples/demo")
