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

# A terminal that cannot place the cursor, or none named, is refused at
# start with what to do.
for term in dumb unknown-terminal-type ""; do
  start_session "TERM=$term \"$korvel\""
  wait_for "STATUS=2"
  screen | grep -qF "korvel: " || fail "TERM='$term': no message"
  screen | grep -qF "TERM=xterm-256color" || fail "TERM='$term': the message says not what to do"
done
echo "korvel refuses terminals that cannot show it: ok"

# Standard output redirected: the screen is drawn on the terminal, and the
# last screen goes to the file as a headless run writes it.
start_session "\"$korvel\" >screen.txt"
wait_for "PATH, NAME AND EXTENSION OF INPUT FILE?"
keys -l "none.cat"
keys Enter
wait_for "OUTPUT FILE?"
keys -l "out.cat"
keys Enter
wait_for "STATUS=53"
screen | grep -qF "korvel: error 53 (file not found): NONE.CAT" || fail "no error line"
[[ $(wc -l <"$work/screen.txt") -eq 25 ]] || fail "screen.txt: not 25 lines"
grep -qF "PATH, NAME AND EXTENSION OF INPUT FILE? none.cat" "$work/screen.txt" ||
  fail "screen.txt: no last screen"
grep -q $'\e' "$work/screen.txt" && fail "screen.txt holds terminal sequences"
echo "korvel with standard output redirected: ok"

# Keys typed while the terminal is too small are held until it is large
# enough again.
start_session "\"$korvel\""
wait_for "PATH, NAME AND EXTENSION OF INPUT FILE?"
tmux -L "$socket" resize-window -t 0 -x 60 -y 20
wait_for "THE TERMINAL MUST BE AT LEAST 80 x 24"
keys -l "cat.cat"
keys Enter
sleep 0.3
screen | grep -qF "OUTPUT FILE" && fail "keys were taken while the terminal was too small"
tmux -L "$socket" resize-window -t 0 -x 80 -y 25
wait_for "OUTPUT FILE?"
expect_row 6 "               PATH, NAME AND EXTENSION OF INPUT FILE? cat.cat"
echo "korvel holds keys while the terminal is too small: ok"
