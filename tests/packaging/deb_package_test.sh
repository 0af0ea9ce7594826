#!/usr/bin/env bash
# The Debian package made by scripts/package-deb from a build's bin folder, read with dpkg-deb:
# its control fields, every file in its place, the links in /usr/bin, a dependency for every library
# the programs load, and a desktop entry that desktop-file-validate accepts.
# Usage: deb_package_test.sh <build>/bin <output folder>   (the .deb stays there for deb_install_test.sh)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
source "$repo/tests/support/skip.sh"
bin=$1
out=$2

[ -f "$bin/web/index.html" ] || skip_or_fail "no web interface in $bin (a build with -DKIVO_WEB=OFF): nothing to package"
for tool in dpkg-deb dpkg-shlibdeps objdump; do
  command -v "$tool" >/dev/null 2>&1 || skip_or_fail "$tool is not installed (dpkg-dev, binutils)"
done
command -v desktop-file-validate >/dev/null 2>&1 || skip_or_fail "desktop-file-validate is not installed (desktop-file-utils)"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$out"
"$repo/scripts/package-deb" --bin "$bin" --out "$out" || { echo "FAIL: scripts/package-deb failed" >&2; exit 1; }
deb=$(ls "$out"/kivo_*.deb)
version=$(sed -n 's/^project(kivo VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ "$(basename "$deb")" = "kivo_${version}_$(dpkg --print-architecture).deb" ] || fail "package file named $(basename "$deb")"

# ---- control fields ------------------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kivo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the program's is $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I cannot read the package"

# ---- contents ------------------------------------------------------------------------------------------
listing=$(dpkg-deb -c "$deb")
paths=$(awk '{print $6}' <<<"$listing" | sed 's|^\./|/|; s|/$||')
for path in /usr/lib/kivo/kivo /usr/lib/kivo/kivo-account-server /usr/lib/kivo/libkivo-window.so \
  /usr/lib/kivo/product.json /usr/lib/kivo/web/index.html /usr/share/applications/kivo.desktop \
  /usr/share/icons/hicolor/48x48/apps/kivo.png /usr/share/icons/hicolor/256x256/apps/kivo.png \
  /usr/share/doc/kivo/copyright; do
  grep -qxF "$path" <<<"$paths" || fail "$path is not in the package"
done
# Every file of the web bundle, not only its page.
(cd "$bin/web" && find . -type f | sed 's|^\.|/usr/lib/kivo/web|') | while read -r path; do
  grep -qxF "$path" <<<"$paths" || echo "$path"
done >"$out/missing-web"
[ -s "$out/missing-web" ] && fail "web files missing from the package: $(head -n 3 "$out/missing-web" | tr '\n' ' ')"
for program in kivo kivo-account-server; do
  grep -qE "^-rwxr-xr-x root/root .* \./usr/lib/kivo/$program\$" <<<"$listing" || fail "/usr/lib/kivo/$program is not an executable of root's"
  grep -qE "^lrwxrwxrwx .* \./usr/bin/$program -> \.\./lib/kivo/$program\$" <<<"$listing" ||
    fail "/usr/bin/$program is not a link to ../lib/kivo/$program"
done
if grep -vE '^(d|-|l)' <<<"$listing" | grep -q .; then fail "the package holds special files"; fi
if grep -qvE ' \./usr/' <<<"$(grep -v ' \./$' <<<"$listing")"; then fail "the package holds files outside /usr"; fi

# ---- dependencies: a package for every library the programs load ----------------------------------------
# Both the NEEDED entries and the libraries a program opens itself later (libcurl on the first network
# call): every versioned library name in the files, which the NEEDED names are among.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
depends_names=$(tr ',' '\n' <<<"$depends, $(field Recommends)" | sed 's/^ *//; s/[ (].*//; s/|.*//')
for file in kivo kivo-account-server libkivo-window.so; do
  for library in $(strings -n 6 "$root/usr/lib/kivo/$file" | grep -xE 'lib[A-Za-z0-9_+-]+\.so\.[0-9]+' | sort -u); do
    # "libc6:amd64, libc6-i386: /lib/…/libc.so.6": the packages holding a file of that name.
    owners=$(dpkg -S "*/$library" 2>/dev/null | grep -v '^diversion' | sed 's|: /.*||' | tr ',' '\n' |
      sed 's/^ *//; s/:.*//' | sort -u)
    if [ -z "$owners" ]; then
      fail "$file loads $library, which no installed package holds"
    elif ! grep -qxFf <(printf '%s\n' "$owners") <<<"$depends_names"; then
      fail "$file loads $library ($(echo $owners)), which neither Depends nor Recommends names (Depends: $depends)"
    fi
  done
done

# ---- the desktop entry -----------------------------------------------------------------------------------
entry=$root/usr/share/applications/kivo.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refuses kivo.desktop"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -L "$root/usr/bin/$exec_program" ] || fail "the entry starts '$exec_program', which the package has not in /usr/bin"
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in 48 128 256; do
  picture=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
  if ! file "$picture" 2>/dev/null | grep -q "PNG image data, $size x $size"; then
    # `file` may be missing: the PNG signature and the IHDR size suffice.
    header=$(od -An -tx1 -N24 "$picture" 2>/dev/null | tr -d ' \n')
    want=$(printf '89504e470d0a1a0a0000000d49484452%08x%08x' "$size" "$size")
    [ "$header" = "$want" ] || fail "icon $picture is not a ${size}x${size} PNG"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of $(basename "$deb") failed" >&2
  exit 1
fi
echo "$(basename "$deb"): contents, links, dependencies and desktop entry as expected"
