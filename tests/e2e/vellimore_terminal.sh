#!/usr/bin/env bash
# Runs vellimore in a real terminal (tmux, 80 x 25): the title, one disk with
# a typed number, "N", and the shell prompt below "END". The disk request is
# checked for its colours: black on white.
vellimore=$1
disk=$2
source "$(dirname "$0")/tmux_session.sh"

start_session "\"$vellimore\" --disk \"$disk\""
wait_for "PRESS RETURN TO CONTINUE?"
screen | sed -n 1p | grep -qF "***************>   Vellimore   <***************"
row7=$(screen | sed -n 7p)
[[ "${row7:55:1}" == "│" ]] || fail "no vertical line in column 56"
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
  fail "the disk request is not black on white: $(cat -v <<<"$request")"
fi
keys -l "12"
keys Enter
wait_for "'Y' OR 'N'"
screen | grep -qF "LAST DISK NUMBER CATALOGED    12" || fail "no last number"
keys -l "N"
wait_for "SHELL-PROMPT"
expect_row 1 "END"
screen | grep -qx "STATUS=0" || fail "no STATUS=0"
expect_prompt_below "END"
grep -q "   12" "$work/CAT.CAT" || fail "no catalogue"
[[ ! -e "$work/FREE.SPC" ]] || fail "FREE.SPC left behind"
echo "vellimore in a terminal: ok"

# NO_COLOR: no colours, as on a terminal without them; the disk request is
# in reverse video.
start_session "NO_COLOR=1 \"$vellimore\" --disk \"$disk\""
wait_for "PRESS RETURN TO CONTINUE?"
for _ in 1 2 3 4; do keys Enter; sleep 0.1; done
wait_for "INSERT INDEX NUMBER OF DISK?"
request=$(tmux -L "$socket" capture-pane -p -e -t 0 | sed -n 1p)
grep -qE $'\e\\[[0-9;]*7[;m].*PLACE SOURCE DISK' <<<"$request" ||
  fail "NO_COLOR: the disk request is not in reverse video: $(cat -v <<<"$request")"
tmux -L "$socket" capture-pane -p -e -t 0 | grep -qE $'\e\\[[0-9;]*(3[0-7]|4[0-7]|38;|48;)' &&
  fail "NO_COLOR: colours on the screen"
echo "vellimore with NO_COLOR: ok"
