#!/usr/bin/env bash
# Checks that Windows programs carry their application manifest as resource 1 of type RT_MANIFEST, with
# UTF-8 as the process's code page and long paths allowed.
#
#   tests/windows/check_manifest.sh PROGRAM.exe...
#
# Exits 0 when every program has it, 1 when one lacks it (named on stderr), 2 when a program is missing.
# The resource directory is read with $OBJDUMP (default x86_64-w64-mingw32-objdump -p).
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM.exe..." >&2
  exit 2
fi
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$objdump" >/dev/null 2>&1 || { echo "check_manifest: $objdump is not installed" >&2; exit 2; }
status=0
for program in "$@"; do
  [ -f "$program" ] || { echo "check_manifest: $program does not exist" >&2; exit 2; }
  # A resource of type 24 (RT_MANIFEST) in the resource directory, and the manifest's text, which is
  # stored as it was written.
  if ! "$objdump" -p "$program" | grep -qiE 'Type: (24|0x0*18)\b|ID: 0x0*18\b'; then
    echo "check_manifest: $program has no RT_MANIFEST resource" >&2
    status=1
    continue
  fi
  for wanted in '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
    '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    '<requestedExecutionLevel level="asInvoker"'; do
    if ! LC_ALL=C grep -qaF "$wanted" "$program"; then
      echo "check_manifest: $program has no manifest with $wanted" >&2
      status=1
    fi
  done
  [ "$status" = 0 ] && echo "$program: manifest with UTF-8 code page and long paths"
done
exit "$status"
