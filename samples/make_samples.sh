#!/usr/bin/env bash
# Makes the sample floppy images with mkfs.fat and mtools. The images are
# committed; run this again only to remake them.
set -euo pipefail
# mkfs.fat lives in /usr/sbin, which a normal user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"
cd "$(dirname "$0")"
# mtools stamps with SOURCE_DATE_EPOCH in place of the time of day.
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=738936000 TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
note() { printf '%s\r\n' "$@" >"$work/$1.tmp"; }

# disk1: a 1.44 MB floppy with a label, subdirectories, a file without
# extension and a hidden file.
rm -f disk1.img
mkfs.fat -C -n "WORK 1991" -i 19910101 disk1.img 1440 >/dev/null
note readme && mcopy -i disk1.img "$work/readme.tmp" ::README
note letter && mcopy -i disk1.img "$work/letter.tmp" ::LETTER.TXT
note command && mcopy -i disk1.img "$work/command.tmp" ::COMMAND.COM
note secret && mcopy -i disk1.img "$work/secret.tmp" ::SECRET.DAT
mattrib -i disk1.img +h ::SECRET.DAT
mmd -i disk1.img ::DOCS ::GAMES ::OLD.BAK
for f in MANUAL.DOC NOTES.TXT; do note "$f" && mcopy -i disk1.img "$work/$f.tmp" "::DOCS/$f"; done
for f in CHESS.EXE CHESS.DAT TETRIS.EXE SCORES LEVELS.DAT; do
  note "$f" && mcopy -i disk1.img "$work/$f.tmp" "::GAMES/$f"
done
note old && mcopy -i disk1.img "$work/old.tmp" ::OLD.BAK/BUDGET.WK1

# disk2: a 360 KB floppy with a root of more than 84 entries.
rm -f disk2.img
mkfs.fat -C -n ARCHIVE -i 19920202 disk2.img 360 >/dev/null
mkdir "$work/many"
for i in $(seq 1 90); do printf 'entry %d\r\n' "$i" >"$work/many/$(printf 'FILE%03d.TXT' "$i")"; done
mcopy -i disk2.img "$work"/many/FILE*.TXT ::/

# disk3: a 720 KB floppy with one subdirectory inside another.
rm -f disk3.img
mkfs.fat -C -n TOOLS -i 19930303 disk3.img 720 >/dev/null
mmd -i disk3.img ::UTILS ::UTILS/EXTRA
for f in EDIT.EXE SORT.EXE; do note "$f" && mcopy -i disk3.img "$work/$f.tmp" "::UTILS/$f"; done
note deep && mcopy -i disk3.img "$work/deep.tmp" ::UTILS/EXTRA/DEEP.TXT
note autoexec && mcopy -i disk3.img "$work/autoexec.tmp" ::AUTOEXEC.BAT
echo "made disk1.img disk2.img disk3.img"
