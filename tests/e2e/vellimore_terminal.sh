#!/usr/bin/env bash
# Runs vellimore in a real terminal (tmux, 80 x 25): the title, one disk with
# a typed number, "N", and the shell prompt below "END". The disk request is
# checked for its colours: black on white.
set -euo pipefail
export LC_ALL=C.UTF-8
vellimore=$1
disk=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }

work=$(mktemp -d)
socket="vellimore-e2e-$$"
cleanup() { tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

cat >"$work/run.sh" <<RUN
cd "$work"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PS1='SHELL-PROMPT\$ '
"$vellimore" --disk "$disk"
echo "STATUS=\$?"
exec bash --norc -i
RUN
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "bash --norc $work/run.sh"

screen() { tmux -L "$socket" capture-pane -p -t 0; }
wait_for() {
  for _ in $(seq 1 100); do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  echo "never shown: $1"
  screen
  exit 1
}
keys() { tmux -L "$socket" send-keys -t 0 "$@"; }

wait_for "PRESS RETURN TO CONTINUE?"
screen | sed -n 1p | grep -qF "***************>   Vellimore   <***************"
row7=$(screen | sed -n 7p)
[[ "${row7:55:1}" == "│" ]] || { echo "no vertical line in column 56"; screen; exit 1; }
keys Enter
wait_for "AUTOMATIC DISK NUMBERING (Y/N)?"
keys Enter
wait_for "LABELS.DAT (Y/N)?"
keys Enter
wait_for "EACH DISK (Y/N)?"
keys Enter
wait_for "INSERT INDEX NUMBER OF DISK?"
# The disk request in black on white: SGR 30 (or 38;5;0) on 47 (or 48;5;7).
request=$(tmux -L "$socket" capture-pane -p -e -t 0 | sed -n 1p)
if ! grep -qE $'\e\\[[0-9;]*(30|38;5;0)[;m].*PLACE SOURCE DISK' <<<"$request" ||
   ! grep -qE $'\e\\[[0-9;]*(47|48;5;7)[;m]' <<<"$request"; then
  echo "the disk request is not black on white: $(cat -v <<<"$request")"
  exit 1
fi
keys -l "12"
keys Enter
wait_for "'Y' OR 'N'"
screen | grep -qF "LAST DISK NUMBER CATALOGED    12" || { echo "no last number"; screen; exit 1; }
keys -l "N"
wait_for "SHELL-PROMPT"
[[ $(screen | sed -n 1p) == "END" ]] || { echo "no END on row 1"; screen; exit 1; }
screen | grep -qx "STATUS=0" || { echo "no STATUS=0"; screen; exit 1; }
end_row=$(screen | grep -n "^END$" | cut -d: -f1)
prompt_row=$(screen | grep -n "SHELL-PROMPT" | tail -1 | cut -d: -f1)
[[ $prompt_row -gt $end_row ]] || { echo "prompt not below END"; screen; exit 1; }
grep -q "   12" "$work/CAT.CAT" || { echo "no catalogue"; exit 1; }
[[ ! -e "$work/FREE.SPC" ]] || { echo "FREE.SPC left behind"; exit 1; }
echo "vellimore in a terminal: ok"
