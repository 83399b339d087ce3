#!/usr/bin/env bash
# scripts/package.sh builds the Debian package as Debian builds one, and
# lintian finds no error or warning in it: stripped programs, compressed
# manual pages, a machine-readable copyright file and a changelog, the
# version set in CMakeLists.txt, and every library the programs need (the
# archive library loaded at run time among them) in its Depends. It would
# install on this system as it is.
set -euo pipefail
source_dir=$1
build=$2
fail() { echo "$1"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash "$source_dir/scripts/package.sh" "$out" >/dev/null || fail "package.sh failed"
version=$("$build/bin/vellimore" --version)
version=${version#vellimore }
deb="$out/vellimore_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "no package $deb: $(ls "$out")"

findings=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $findings"
grep -E '^[EW]: ' <<<"$findings" && fail "lintian finds errors or warnings"

[[ $(dpkg-deb -f "$deb" Package) == vellimore ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version, not $version"
# (Outputs are kept before grep -q reads them: it may stop before they end.)
description=$(dpkg-deb -f "$deb" Description)
[[ $(sed -n 2p <<<"$description") == *[a-z]* ]] || fail "no extended description"
[[ $(dpkg-deb -f "$deb" Maintainer) == *localhost* ]] && fail "a maintainer at localhost"
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/vellimore ./usr/bin/korvel ./usr/share/man/man1/vellimore.1.gz \
  ./usr/share/man/man1/korvel.1.gz ./usr/share/doc/vellimore/copyright \
  ./usr/share/doc/vellimore/changelog.gz; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
root="$out/root"
dpkg-deb -x "$deb" "$root"
[[ $(head -1 "$root/usr/share/doc/vellimore/copyright") == \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "the copyright file is not machine-readable"
for program in vellimore korvel; do
  sections=$(readelf -S "$root/usr/bin/$program")
  grep -qE '\.(symtab|debug_info)' <<<"$sections" && fail "$program is not stripped"
  [[ $("$root/usr/bin/$program" --version) == "$program $version" ]] || fail "$program --version"
  page=$(zcat "$root/usr/share/man/man1/$program.1.gz")
  grep -q "^\.TH .*\"$program $version\"" <<<"$page" ||
    fail "$program.1: not version $version"
done
# Every library the programs are linked against, and the archive library
# they load, comes in a package that the package depends on.
depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g' | tr -d ',') "
needed=$(for p in vellimore korvel; do readelf -d "$root/usr/bin/$p"; done |
  sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
for lib in $needed libarchive.so.13; do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !p { p = $NF } END { print p }')
  real=$(readlink -f "$path")
  owner=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null) ||
    fail "no package holds $lib"
  [[ $depends == *" ${owner%%:*} "* ]] || fail "the package does not depend on ${owner%%:*} ($lib)"
done
dpkg --no-act -i "$deb" >/dev/null 2>&1 || fail "the package would not install: $(dpkg --no-act -i "$deb" 2>&1)"
echo "package: ok"
