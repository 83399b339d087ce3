#!/usr/bin/env bash
# The manual pages pass mandoc's lint and carry the version of the build;
# `cmake --install` installs both programs and their manual pages.
set -euo pipefail
source_dir=$1
build=$2
fail() { echo "$1"; exit 1; }
command -v mandoc >/dev/null || fail "mandoc is not installed"
mandoc -T lint -W warning "$build"/man/*.1 || fail "mandoc lint"
version=$("$build/bin/vellimore" --version)
for page in vellimore korvel; do
  for section in SYNOPSIS OPTIONS "SCREENS AND KEYS" FILES "EXIT STATUS" EXAMPLES; do
    grep -qx ".SH $section" "$build/man/$page.1" || fail "$page.1: no $section"
  done
  grep -q "^\.TH .* \"$page ${version#vellimore }\" " "$build/man/$page.1" || fail "$page.1: not $version"
done
grep -qx ".SH A REAL FLOPPY DRIVE" "$build/man/vellimore.1" || fail "vellimore.1: no floppy drive"
# Each long option of the synopsis heads a paragraph of its own under
# OPTIONS: as the page is shown, its tag begins a line at the tags' indent.
for page in vellimore korvel; do
  options=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$build/man/$page.1" |
    grep -o '\\-\\-[a-z\\-]*' | sed 's/\\//g' | sort -u)
  shown=$(mandoc -T ascii "$build/man/$page.1" | sed 's/.\x08//g' | sed -n '/^OPTIONS/,/^[A-Z]/p')
  for option in $options; do
    grep -qE -- "^       (-[a-zA-Z], )?$option( |,|=|\$)" <<<"$shown" ||
      fail "$page.1: $option has no paragraph of its own under OPTIONS"
  done
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/vellimore usr/bin/korvel usr/share/man/man1/vellimore.1 usr/share/man/man1/korvel.1; do
  [[ -e "$stage/root/$f" ]] || fail "not installed: /$f"
done
[[ $(find "$stage/root" -type f | wc -l) -eq 4 ]] || fail "installed more than the programs and pages"
"$stage/root/usr/bin/korvel" --version | grep -qx "korvel ${version#vellimore }" || fail "the installed korvel does not run"

echo "install: ok"
