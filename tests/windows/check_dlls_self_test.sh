#!/usr/bin/env bash
# The DLL check (check_dlls.sh) passes programs that import only system DLLs, whatever the names' case,
# and fails programs that import any other DLL, naming each one, also when its name merely begins like a
# system DLL's. The programs are tiny ones linked here against import libraries made from .def files, so
# they import exactly the planted names (they are never run).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../support/skip.sh
source "$here/../support/skip.sh"
for tool in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-dlltool x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null 2>&1 || skip_or_fail "skipped: $tool is not installed"
done
work=$(mktemp -d /tmp/kivo-dll-check-XXXXXX)
trap 'rm -rf "$work"' EXIT

# program <name> <dll>...: a program calling one function of each named DLL.
program() {
  local name=$1 index=0 dll
  shift
  : >"$work/$name.c"
  local libraries=()
  for dll in "$@"; do
    index=$((index + 1))
    printf 'LIBRARY "%s"\nEXPORTS\nplanted_%d\n' "$dll" "$index" >"$work/$name-$index.def"
    x86_64-w64-mingw32-dlltool -d "$work/$name-$index.def" -l "$work/lib$name-$index.a"
    libraries+=("$work/lib$name-$index.a")
    echo "void planted_$index(void);" >>"$work/$name.c"
  done
  {
    echo "int main(void) {"
    for index in $(seq 1 $#); do echo "  planted_$index();"; done
    echo "  return 0;"
    echo "}"
  } >>"$work/$name.c"
  x86_64-w64-mingw32-gcc -o "$work/$name.exe" "$work/$name.c" "${libraries[@]}"
}

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# Programs that must pass: system DLLs in either case, and an API set of the universal C runtime.
program allowed UCRTBASE.DLL api-ms-win-crt-runtime-l1-1-0.dll Ws2_32.dll bcrypt.dll
if ! out=$("$here/check_dlls.sh" "$work/allowed.exe" 2>&1); then fail "system DLLs were refused: $out"; fi
grep -qi "ucrtbase.dll" <<<"$out" || fail "the imports were not listed: $out"

# Programs that must fail: name, planted imports, the imports that must be named (lists comma-separated).
while read -r name planted expected; do
  IFS=, read -ra planted_list <<<"$planted"
  program "$name" "${planted_list[@]}"
  status=0
  out=$("$here/check_dlls.sh" "$work/$name.exe" 2>&1) || status=$?
  [ "$status" = 1 ] || fail "$name: exit status $status, wanted 1: $out"
  IFS=, read -ra expected_list <<<"$expected"
  for dll in "${expected_list[@]}"; do
    grep -q "imports $dll, which is not" <<<"$out" || fail "$name: $dll was not reported: $out"
  done
  grep -qi "imports kernel32.dll, which" <<<"$out" && fail "$name: KERNEL32.dll was reported: $out"
done <<'TABLE'
unknown kivo-planted.dll kivo-planted.dll
lookalike user32x.dll,ws2_32.dll.evil.dll user32x.dll,ws2_32.dll.evil.dll
mixed kernel32.dll,libstdc++-6.dll,user32.dll libstdc++-6.dll
TABLE

# The first failing program among several fails the whole check; a missing program is an error (2).
status=0
"$here/check_dlls.sh" "$work/allowed.exe" "$work/unknown.exe" >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "two programs, one bad: exit status $status, wanted 1"
status=0
"$here/check_dlls.sh" "$work/absent.exe" >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "a missing program: exit status $status, wanted 2"
status=0
"$here/check_dlls.sh" "$work/allowed.c" >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "a file that is not a program: exit status $status, wanted 2"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the DLL check passes system imports and names every other one"
