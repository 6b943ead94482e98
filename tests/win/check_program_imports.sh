#!/usr/bin/env bash
# The Windows programs need nothing beside them but Q4729SDK.dll: every DLL
# they import is the system's own (the C and C++ runtimes and the toolkit
# are linked in), and each imports Q4729SDK.dll itself (linked by its import
# library, not loaded by name).
# Usage: check_program_imports.sh OBJDUMP PROGRAM.exe...
set -euo pipefail
objdump=$1
shift
# Windows' own DLLs that the toolkit and the runtime use.
system='^(advapi32|comctl32|comdlg32|gdi32|kernel32|msvcrt|ole32|oleacc|oleaut32|rpcrt4|shell32|shlwapi|user32|uxtheme|version|winmm|winspool\.drv|ws2_32|winhttp|uuid|imm32)(\.dll)?$'
status=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | awk '/DLL Name:/ {print $3}')
  others=$(echo "$imports" | grep -v -i -x 'Q4729SDK.dll' | tr 'A-Z' 'a-z' | grep -v -E "$system" || true)
  name=$(basename "$program")
  if [ -n "$others" ]; then
    echo "$name needs DLLs beside it: $others"
    status=1
  elif ! echo "$imports" | grep -q -x 'Q4729SDK.dll'; then
    echo "$name does not import Q4729SDK.dll"
    status=1
  else
    echo "$name imports: $(echo "$imports" | tr '\n' ' ')"
  fi
done
exit "$status"
