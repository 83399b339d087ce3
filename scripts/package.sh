#!/usr/bin/env bash
# Builds the Debian package of both programs as Debian builds one
# (debhelper's dh over CMake, from a copy of the sources), and puts the .deb
# in build-package/ or in the folder given. The version is the one set in
# CMakeLists.txt; debian/changelog must have an entry for it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out=${1:-$root/build-package}
bash "$root/scripts/deps.sh" package
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
logged=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
if [[ $version != "$logged" ]]; then
  echo "package.sh: CMakeLists.txt sets version $version, but the latest entry of" \
    "debian/changelog is $logged: add an entry for $version" >&2
  exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vellimore-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-buildpackage writes beside the source folder: a copy of the sources
# (those git knows of, or all but the build folders) is built in a folder of
# its own.
src="$work/vellimore-$version"
mkdir "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$src"
else
  tar -C "$root" --exclude='./build*' --exclude=./bench/work -cf - . | tar -xf - -C "$src"
fi
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) || {
  tail -40 "$work/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed" >&2
  exit 1
}
cp "$work"/*.deb "$out/"
ls "$out"/vellimore_"$version"_*.deb
