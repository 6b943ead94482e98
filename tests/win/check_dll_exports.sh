#!/usr/bin/env bash
# Q4729SDK.dll exports exactly the expected names, undecorated, the two
# send-command names at one address, and imports no DLL of the compiler's
# runtimes (libstdc++, libgcc, winpthread): it needs nothing beside it.
# Usage: check_dll_exports.sh OBJDUMP DLL EXPECTED_NAMES_FILE
set -euo pipefail
objdump=$1
dll=$2
expected=$3

table=$("$objdump" -p "$dll")
# The name table: "[   0] Q4729A_send_cmd" lines after its heading.
names=$(echo "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        awk '/^\t\[/ {print $3}')
actual=$(echo "$names" | LC_ALL=C sort)
want=$(LC_ALL=C sort "$expected")
if [ "$actual" != "$want" ]; then
  echo "exported names differ from $expected:"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "exports: $(echo "$actual" | wc -l) names as expected"

# objdump's name table lists names with their ordinals; take the ordinal.
ordinal_rva() {
  local line ordinal
  line=$(echo "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
         grep -E "\] $1\$")
  ordinal=$(echo "$line" | sed -E 's/^\t\[ *([0-9]+)\].*/\1/')
  echo "$table" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' |
    awk -v want="$ordinal" '/^\t\[/ {gsub(/[\[\]]/, " "); if ($1 == want) print $4}'
}
a=$(ordinal_rva Q4729A_send_cmd)
b=$(ordinal_rva Q4729B_send_cmd)
if [ -z "$a" ] || [ "$a" != "$b" ]; then
  echo "Q4729A_send_cmd ($a) and Q4729B_send_cmd ($b) are not one function"
  exit 1
fi
echo "Q4729A_send_cmd = Q4729B_send_cmd at RVA $a"

imports=$(echo "$table" | awk '/DLL Name:/ {print $3}')
runtime=$(echo "$imports" | grep -i -E 'libstdc|libgcc|pthread|mingw' || true)
if [ -n "$runtime" ]; then
  echo "the DLL needs runtime DLLs beside it: $runtime"
  exit 1
fi
echo "imports: $(echo "$imports" | tr '\n' ' ')"
