#!/usr/bin/env bash
# details_xml_bench.sh with vellimore's `-j 8` on eight processors, fiwalk
# still on one: goal <= 0.05 of fiwalk's time.
JOBS=8 exec bash "$(dirname "$0")/details_xml_bench.sh"
