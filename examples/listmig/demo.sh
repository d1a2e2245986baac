#!/usr/bin/env bash
# Shows listmig converting a small dBASE III table into a Tagsmith list.
#   examples/listmig/demo.sh PATH/TO/listmig
# Works in the current directory: writes SAMPLE.DBF there and converts it to
# SAMPLE.tgd and SAMPLE.tgx.
set -euo pipefail

listmig=${1:?usage: $0 PATH/TO/listmig}

# --- a sample table, written byte by byte -----------------------------------
# Fields: NAME C(20), CITY C(15), JOINED D(8), MEMBER L(1), DUES N(7,2).
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
           $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
zeros() { local i; for ((i = 0; i < $1; i++)); do printf '\\x00'; done; }
descriptor() {  # name type width decimals
  local name=$1
  printf '%s' "$name"
  zeros $((11 - ${#name}))
  printf '%s' "$2"
  zeros 4
  printf '\\x%02x\\x%02x' "$3" "$4"
  zeros 14
}
record() {  # deleted-flag name city yyyymmdd T/F dues
  printf '%s%-20.20s%-15.15s%-8.8s%-1.1s%7s' "$1" "$2" "$3" "$4" "$5" "$6"
}

fields=5
header_length=$((32 + 32 * fields + 1))
record_length=$((1 + 20 + 15 + 8 + 1 + 7))
{
  printf "\\x03\\x5d\\x07\\x04$(le32 4)$(le16 $header_length)$(le16 $record_length)$(zeros 20)"
  printf "$(descriptor NAME C 20 0)$(descriptor CITY C 15 0)$(descriptor JOINED D 8 0)"
  printf "$(descriptor MEMBER L 1 0)$(descriptor DUES N 7 2)\\x0d"
  record ' ' 'Ada Byron'      'London'    18331105 T '  12.50'
  record '*' 'Deleted Person' 'Nowhere'   19990101 F '   0.00'
  record ' ' 'Grace Hopper'   'Arlington' 19440702 T ' 100.00'
  record ' ' 'Alan Turing'    'Wilmslow'  '' F '   7.25'
  printf '\x1a'
} > SAMPLE.DBF

size() { wc -c < "$1" | tr -d ' '; }

echo "== the input: SAMPLE.DBF ($(size SAMPLE.DBF) bytes, 4 records, one of them deleted)"
echo
echo "== listmig SAMPLE.DBF"
rm -f SAMPLE.tgd SAMPLE.tgx
"$listmig" SAMPLE.DBF
echo "(exit code $?)"
echo
echo "== the list files"
echo "SAMPLE.tgd: $(size SAMPLE.tgd) bytes (546-byte header, 3 records of 752 bytes, 0x1A)"
echo "SAMPLE.tgx: $(size SAMPLE.tgx) bytes"
echo
echo "-- SAMPLE.tgd header, first 80 bytes:"
od -A d -t x1 -N 80 SAMPLE.tgd
echo
echo "-- SAMPLE.tgd records: deletion flag, PRCNT, then the filled columns (trailing blanks cut):"
trim() { local s=$1; s=${s%"${s##*[! ]}"}; printf '%s' "$s"; }
tail -c +547 SAMPLE.tgd | head -c $((3 * 752)) | fold -b -w 752 |
  while IFS= read -r line || [ -n "$line" ]; do
    printf "'%s' %s" "${line:0:1}" "${line:1:1}"
    for k in 0 1 2 3 4; do printf ' | %s' "$(trim "${line:$((2 + 50 * k)):50}")"; done
    printf '\n'
  done
echo
echo "-- SAMPLE.tgx, one caption per line:"
tail -c +29 SAMPLE.tgx | head -c -2 | tr '\0' '\n'
echo
echo "== converting again: listmig asks before it replaces the list (answer: n)"
set +e
printf 'n\n' | "$listmig" SAMPLE.DBF
echo "(exit code $?)"
