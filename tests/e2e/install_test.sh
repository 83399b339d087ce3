#!/usr/bin/env bash
# The manual pages pass mandoc's lint; `cmake --install` installs both
# programs and their manual pages; `cpack -G DEB` makes a package of them.
set -euo pipefail
source_dir=$1
build=$2
fail() { echo "$1"; exit 1; }
command -v mandoc >/dev/null || fail "mandoc is not installed"
mandoc -T lint -W warning "$source_dir"/man/*.1 || fail "mandoc lint"
for page in vellimore korvel; do
  for section in SYNOPSIS OPTIONS "SCREENS AND KEYS" FILES "EXIT STATUS" EXAMPLES; do
    grep -qx ".SH $section" "$source_dir/man/$page.1" || fail "$page.1: no $section"
  done
done
grep -qx ".SH A REAL FLOPPY DRIVE" "$source_dir/man/vellimore.1" || fail "vellimore.1: no floppy drive"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/vellimore usr/bin/korvel usr/share/man/man1/vellimore.1 usr/share/man/man1/korvel.1; do
  [[ -e "$stage/root/$f" ]] || fail "not installed: /$f"
done
[[ $(find "$stage/root" -type f | wc -l) -eq 4 ]] || fail "installed more than the programs and pages"
"$stage/root/usr/bin/korvel" --version | grep -q "^korvel " || fail "the installed korvel does not run"

(cd "$stage" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$stage/pkg" >/dev/null) ||
  fail "cpack failed"
deb=$(ls "$stage"/pkg/*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/vellimore ./usr/bin/korvel ./usr/share/man/man1/vellimore.1 ./usr/share/man/man1/korvel.1; do
  grep -qF " $f" <<<"$contents" || fail "the package lacks $f"
done
dpkg-deb -f "$deb" Package | grep -qx vellimore || fail "package name"
# Every library the programs are linked against comes in a package that the
# package depends on (the sanitizer runtimes of a test build aside).
depends=" $(dpkg-deb -f "$deb" Depends | tr -d ',') "
needed=$(for p in vellimore korvel; do readelf -d "$stage/root/usr/bin/$p"; done |
  sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
[[ -n $needed ]] || fail "no libraries found in the programs"
for lib in $needed; do
  case $lib in libasan* | libubsan*) continue ;; esac
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !p { p = $NF } END { print p }')
  real=$(readlink -f "$path")
  owner=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null) ||
    fail "no package holds $lib"
  [[ $depends == *" ${owner%%:*} "* ]] || fail "the package does not depend on ${owner%%:*} ($lib)"
done
echo "install and package: ok"
