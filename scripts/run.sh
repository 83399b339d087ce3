#!/usr/bin/env bash
# Builds the optimised programs in build/bin/ and starts vellimore with the
# three sample disks in drive B:, one after another. The catalogue files are
# written to a new temporary folder, so nothing is left in the checkout.
# Arguments, if any, replace the sample disks. It installs only what building
# and running need (scripts/deps.sh run).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh" run
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target vellimore korvel >/dev/null
args=("$@")
if [[ ${#args[@]} -eq 0 ]]; then
  for disk in "$root"/samples/disk*.img; do args+=(--disk "$disk"); done
fi
run=$(mktemp -d "${TMPDIR:-/tmp}/vellimore-run.XXXXXX")
cd "$run"
status=0
"$root/build/bin/vellimore" "${args[@]}" || status=$?
echo "The catalogue is in $run/CAT.CAT (exit status $status)."
echo "To convert it into lines of 35 characters, run:"
echo "  cd $run && $root/build/bin/korvel    (answer CAT.CAT, then OUT.CAT)"
exit "$status"
