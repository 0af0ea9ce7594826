#!/usr/bin/env bash
# Checks that Windows programs import only Windows' own DLLs, so that they start on a machine where
# nothing is installed beside them.
#
#   tests/windows/check_dlls.sh PROGRAM.exe...
#
# Prints every program's imports. Exits 0 when each one is a system DLL of the list below, 1 when any is
# not (each such import is named on stderr), 2 when a program is missing or not a PE file. The import
# tables are read with $OBJDUMP (default x86_64-w64-mingw32-objdump -p).
set -euo pipefail

# Windows' own DLLs (case does not matter); api-ms-win-crt-* are the universal C runtime's API sets.
allowed='kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ws2_32|mswsock|crypt32|bcrypt|iphlpapi'
allowed+='|gdiplus|comdlg32|shlwapi|msvcrt|api-ms-win-crt-[a-z0-9-]+|ucrtbase|winmm|secur32|normaliz'
allowed+='|wldap32|rpcrt4|uxtheme|dwmapi|comctl32|userenv|version|ntdll'

if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM.exe..." >&2
  exit 2
fi
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
if ! command -v "$objdump" >/dev/null 2>&1; then
  echo "check_dlls: $objdump is not installed" >&2
  exit 2
fi

status=0
for program in "$@"; do
  if [ ! -f "$program" ]; then
    echo "check_dlls: $program does not exist" >&2
    exit 2
  fi
  if ! headers=$("$objdump" -p "$program" 2>&1); then
    echo "check_dlls: $objdump cannot read $program: $headers" >&2
    exit 2
  fi
  if ! grep -q 'file format pei-' <<<"$headers"; then
    echo "check_dlls: $program is not a PE program" >&2
    exit 2
  fi
  imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$headers" | tr -d '\r' | sort -fu)
  echo "$program imports: $(tr '\n' ' ' <<<"$imports")"
  while IFS= read -r dll; do
    [ -n "$dll" ] || continue
    if ! grep -qiE "^($allowed)\.dll$" <<<"$dll"; then
      echo "check_dlls: $program imports $dll, which is not one of Windows' own DLLs" >&2
      status=1
    fi
  done <<<"$imports"
done
exit $status
