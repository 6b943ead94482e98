#!/usr/bin/env bash
# The shared library exports exactly the expected names, its SONAME is
# libQ4729SDK.so.1, and the two send-command names share one address.
# Usage: check_exports.sh LIBRARY EXPECTED_NAMES_FILE
set -euo pipefail
lib=$1
expected=$2

actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | LC_ALL=C sort)
want=$(LC_ALL=C sort "$expected")
if [ "$actual" != "$want" ]; then
  echo "exported names differ from $expected:"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "exports: $(echo "$actual" | wc -l) names as expected"

soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
if [ "$soname" != "libQ4729SDK.so.1" ]; then
  echo "SONAME is '$soname', expected libQ4729SDK.so.1"
  exit 1
fi

a=$(nm -D --defined-only "$lib" | awk '$3 == "Q4729A_send_cmd" {print $1}')
b=$(nm -D --defined-only "$lib" | awk '$3 == "Q4729B_send_cmd" {print $1}')
if [ -z "$a" ] || [ "$a" != "$b" ]; then
  echo "Q4729A_send_cmd ($a) and Q4729B_send_cmd ($b) are not one function"
  exit 1
fi
echo "SONAME $soname; Q4729A_send_cmd = Q4729B_send_cmd at $a"
