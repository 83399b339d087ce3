#!/usr/bin/env bash
# Runs korvel in a real terminal (tmux, 80 x 25): the dialog, one conversion,
# and the shell prompt below the last screen once the program has ended; then
# an end by SIGTERM at a prompt.
korvel=$1
source "$(dirname "$0")/tmux_session.sh"

printf 'ABCDEFGHIJKL\\2345X\r\n' >"$work/cat.cat"
start_session "\"$korvel\""
wait_for "PATH, NAME AND EXTENSION OF INPUT FILE?"
expect_row 1 "35 KORVEL            A PROGRAM TO EXTRACT THE FIRST 12 CHARACTERS"
expect_row 2 " OF A STRING, COMBINE IT WITH THE LAST 4 CHARACTERS OF THAT"
expect_row 3 " STRING, THEN ADD ENOUGH DOTS TO FORM A 35 CHARACTER STRING"
# A typing mistake taken back with Backspace.
keys -l "cat.caX"
keys BSpace
keys -l "t"
keys Enter
wait_for "OUTPUT FILE?"
keys -l "out.cat"
keys Enter
wait_for "SHELL-PROMPT"
expect_row 6 "               PATH, NAME AND EXTENSION OF INPUT FILE? cat.cat"
expect_row 9 "               PATH, NAME AND EXTENSION OF OUTPUT FILE? out.cat"
expect_row 23 "                                  WORKING !"
screen | grep -qx "STATUS=0" || fail "no STATUS=0 below the screen"
expect_prompt_below "STATUS=0"
want=$(printf 'ABCDEFGHIJKL---------------\\  2345X\r')
got=$(cat "$work/OUT.CAT")
[[ "$got" == "$want" ]] || fail "output: '$got'"
echo "korvel in a terminal: ok"

# SIGTERM while the program waits at a prompt: the terminal comes back in its
# old modes, with the last screen and the prompt below it.
start_session "bash -c 'echo \$\$ >\"$work/pid\"; exec \"$korvel\"'" \
  "stty -a | tr ' ' '\\n' | grep -xE -- '-?(icanon|echo)' | tr '\\n' ' '; echo"
wait_for "PATH, NAME AND EXTENSION OF INPUT FILE?"
keys -l "half typed"
wait_for "half typed"
kill -TERM "$(cat "$work/pid")"
wait_for "SHELL-PROMPT"
expect_row 1 "35 KORVEL            A PROGRAM TO EXTRACT THE FIRST 12 CHARACTERS"
expect_row 6 "               PATH, NAME AND EXTENSION OF INPUT FILE? half typed"
screen | grep -qx "STATUS=143" || fail "no STATUS=143"
screen | grep -qxE "icanon echo ?" || fail "terminal modes not restored"
echo "korvel ended by SIGTERM: ok"
