#!/usr/bin/env bash
# Installs what the build needs, with apt-get, only where it is missing.
#   scripts/deps.sh build      compiler, CMake, Ninja, the font libraries and fonts of reports, CUPS
#   scripts/deps.sh test       + GoogleTest, Google Benchmark, clang (sanitizers, libFuzzer)
#   scripts/deps.sh interop    + the independent dBASE readers and writers used by the interop tests
#   scripts/deps.sh docs       + Doxygen, for the API reference (cmake --build build --target docs)
set -euo pipefail

want=()
add() { want+=("$@"); }

add g++ cmake ninja-build make pkg-config binutils
add libcairo2-dev libfontconfig-dev libfreetype-dev fonts-liberation2 fonts-dejavu-core  # reports: fonts
add libcups2-dev  # reports: printing to CUPS queues
add libcli11-dev libfmt-dev nlohmann-json3-dev libsqlite3-dev  # the q5 tool
case "${1:-build}" in
  build) ;;
  test)
    add libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev libsqlite3-dev locales
    add python3-dev python3-pybind11 pybind11-dev python3-pytest python3-pandas
    add poppler-utils ;;  # pdftotext, pdfinfo: the report tests read the PDFs back
  docs)
    add doxygen ;;
  interop)
    add python3-dbf python3-dbfread libdbd-xbase-perl gdal-bin shapelib fp-compiler fp-units-db ;;
  *) echo "usage: $0 build|test|interop|docs" >&2; exit 2 ;;
esac

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests check that numbers ignore the user's locale; they need one whose
# decimal separator is a comma.
if [ "${1:-build}" = test ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: no de_DE.UTF-8 locale; the locale test will be skipped"
fi
