#!/usr/bin/env bash
# korvel converting 1,000,000 lines in a real terminal (tmux, 80 x 25)
# against the same conversion headless: the terminal draws at most every
# 40 ms while the lines go by. Three runs of each, interleaved; prints the
# medians and the ratio (goal: at most 1.05).
source "$(dirname "$0")/common.sh"
build_optimised korvel
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }
work="$root/bench/work/korvel-terminal"
mkdir -p "$work" && cd "$work"
lines=${LINES_IN_CATALOGUE:-1000000}
[[ -f CAT.CAT ]] || awk -v n="$lines" 'BEGIN {
  for (i = 1; i <= n; i++) printf "F%06d .%03d\\DIR%05d%5d\r\n", i % 1000000, i % 1000, i % 100000, i % 100000
}' >CAT.CAT
runs=0
socket="bench-$$-0"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT
terminal_run() {
  rm -f OUT.CAT done
  tmux -L "$socket" kill-server 2>/dev/null || true
  runs=$((runs + 1))
  socket="bench-$$-$runs"  # a server of its own: a killed one may hold its socket
  SHELL=/bin/sh tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 \
    "cd '$work' && TERM=xterm-256color '$root/build/bin/korvel' >/dev/null; touch done; sleep 60"
  sleep 0.3
  local t0 t1
  tmux -L "$socket" send-keys -t 0 -l "cat.cat"
  tmux -L "$socket" send-keys -t 0 Enter
  t0=$(now)
  tmux -L "$socket" send-keys -t 0 -l "out.cat"
  tmux -L "$socket" send-keys -t 0 Enter
  while [[ ! -e done ]]; do sleep 0.01; done
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
headless_run() {
  local t0 t1
  t0=$(now)
  "$root/build/bin/korvel" <<<$'cat.cat\nheadless.cat' >/dev/null
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
ts=() hs=()
for _ in 1 2 3; do
  ts+=("$(terminal_run)")
  hs+=("$(headless_run)")
done
cmp -s OUT.CAT HEADLESS.CAT || { echo "outputs differ"; exit 1; }
t=$(median "${ts[@]}") h=$(median "${hs[@]}")
awk -v t="$t" -v h="$h" 'BEGIN {
  printf "korvel in a terminal: %.3f s (median of 3)\nkorvel headless:      %.3f s (median of 3)\nratio terminal/headless: %.3f (goal: at most 1.05)\n", t, h, t / h }'
