#!/usr/bin/env bash
# Writes the seeds of the Deflate64 fuzz target into FOLDER: the raw streams
# of zip entries that 7-Zip packs with Deflate64 (text, bytes repeated past
# 32 KiB, bytes that do not pack before text, a short run), each behind the
# two bytes that choose the target's steps.
set -euo pipefail
mkdir -p "$1"
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'PY'
import random
r = random.Random(64)
varied = bytes(r.randrange(256) for _ in range(3000))
text = b"".join(b"entry %d of the catalogue\n" % (i * 7 % 900) for i in range(1800))
open("far", "wb").write(varied + text + varied + bytes(5000) + varied)
open("text", "wb").write(text)
open("stored", "wb").write(bytes(r.randrange(256) for _ in range(5000)) + text[:5000])
open("small", "wb").write(b"hello, " * 40)
PY
for name in far text stored small; do
  7zz a -bd -bso0 -tzip -mm=Deflate64 "$name.zip" "$name"
  python3 - "$name.zip" "$out/seed-$name" <<'PY'
import struct, sys
z = open(sys.argv[1], "rb").read()
method, = struct.unpack_from("<H", z, 8)
size, = struct.unpack_from("<I", z, 18)
start = 30 + sum(struct.unpack_from("<HH", z, 26))
assert method == 9
open(sys.argv[2], "wb").write(bytes([16, 3]) + z[start:start + size])
PY
done
