#!/usr/bin/env bash
# The benchmarks' flux writer takes every PC floppy geometry, and what it
# writes is catalogued exactly as the raw image it was made of: the same
# CAT.CAT and the same summary, from an SCP of each geometry and from an
# HFE of each that an HFE track holds (a 2.88M track does not, and the
# writer refuses it).
set -euo pipefail
# mtools stamps with SOURCE_DATE_EPOCH in place of the time of day.
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=738936000 TZ=UTC
make_flux=$1
vellimore=$2
fail() { echo "$1" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "a file of the disk" >file.txt

# The catalogue and the summary of one disk, numbered 7.
catalogue() {
  rm -rf run && mkdir run
  local status=0
  (cd run && printf '\n\n\n\n7\nN' | "$vellimore" "$work/$1" >/dev/null 2>err) || status=$?
  [[ $status -eq 0 ]] || fail "$1: status $status: $(cat run/err)"
  sed 's/^\(vellimore: disk [0-9]*:\) [^,]*,/\1 DISK,/' run/err
  cat run/CAT.CAT
}

for geometry in 160:1/8 180:1/9 320:2/8 360:2/9 720:2/9 1200:2/15 1440:2/18 2880:2/36; do
  kb=${geometry%%:*}
  raw=disk$kb.img
  mkfs.fat --invariant -C -g "${geometry#*:}" "$raw" "$kb" >/dev/null
  mmd -i "$raw" ::DIR
  mcopy -i "$raw" file.txt ::ROOT.TXT
  mcopy -i "$raw" file.txt ::DIR/INNER.TXT
  want=$(catalogue "$raw")
  grep -qF 'INNER   .TXT\DIR         7' <<<"$want" || fail "$raw: no INNER.TXT in $want"
  "$make_flux" scp "$raw" "disk$kb.scp" 2 || fail "make_flux scp $raw: status $?"
  got=$(catalogue "disk$kb.scp")
  [[ $got == "$want" ]] || fail "disk$kb.scp is not catalogued as $raw: $got"
  status=0
  "$make_flux" hfe "$raw" "disk$kb.hfe" 2>err || status=$?
  if [[ $kb == 2880 ]]; then
    [[ $status -eq 2 && ! -e disk$kb.hfe ]] || fail "make_flux hfe $raw: status $status"
    grep -qF "does not fit in an HFE track" err || fail "make_flux hfe $raw says: $(cat err)"
  else
    [[ $status -eq 0 ]] || fail "make_flux hfe $raw: status $status: $(cat err)"
    got=$(catalogue "disk$kb.hfe")
    [[ $got == "$want" ]] || fail "disk$kb.hfe is not catalogued as $raw: $got"
  fi
  rm -f "disk$kb".*
done

# A raw image of no floppy's size is refused with its size.
head -c 1000 /dev/zero >odd.img
status=0
"$make_flux" scp odd.img odd.scp 2>err || status=$?
[[ $status -eq 2 ]] && grep -qF "1000 bytes" err || fail "make_flux on 1000 bytes: status $status"
echo "flux writer of every floppy geometry: ok"
