#!/usr/bin/env bash
# The floors of the house, checked: the programs include no header of the
# platform floor (the console layer is their only door), the platform floor
# includes nothing of the floors above it, the console layer nothing of the
# programs; and every source is formatted as .clang-format says.
set -euo pipefail
root=$1
cd "$root"
fail=0
check() {  # FOLDERS... -- PATTERN WHY
  local folders=() pattern why
  while [[ $1 != -- ]]; do folders+=("$1"); shift; done
  pattern=$2 why=$3
  if grep -rnE "$pattern" "${folders[@]}" --include='*.h' --include='*.cpp'; then
    echo "^ $why"
    fail=1
  fi
}
check cataloguer converter -- '#include "platform/' "a program includes a platform header"
check cataloguer -- '#include "converter/' "a program includes the other program"
check converter -- '#include "cataloguer/' "a program includes the other program"
check console -- '#include "(cataloguer|converter)/' "the console layer includes a program"
check platform -- '#include "(console|cataloguer|converter|details)/' "the platform includes a floor above"
check details -- '#include "(console|cataloguer|converter)/' "the details catalogue includes the console or a program"
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 1; }
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find platform console cataloguer converter tests bench -name '*.cpp' -o -name '*.h')
if ! clang-format --dry-run --Werror $files 2>/tmp/clang-format.$$; then
  head -20 /tmp/clang-format.$$
  echo "^ not formatted as .clang-format says (clang-format -i fixes it)"
  fail=1
fi
rm -f /tmp/clang-format.$$
[[ $fail -eq 0 ]] && echo "floors and format: ok"
exit "$fail"
