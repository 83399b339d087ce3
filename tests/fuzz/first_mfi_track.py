#!/usr/bin/env python3
"""Writes the first track of an MFI image as an image of one cylinder and
one head: first_mfi_track.py IN OUT."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
offset, packed, unpacked, splice = struct.unpack_from("<4I", data, 32)
header = data[:16] + struct.pack("<2I", 1, 1) + data[24:32]
entry = struct.pack("<4I", 48, packed, unpacked, splice)
open(sys.argv[2], "wb").write(header + entry + data[offset:offset + packed])
