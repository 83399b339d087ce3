#!/usr/bin/env bash
# korvel in a real terminal (tmux, 80 x 25) with dash as its parent shell,
# which does not repair the terminal after a program: every signal that ends
# the program gives the terminal back in its old modes and leaves the
# alternate screen; SIGTSTP from outside suspends it with the terminal given
# back and "fg" draws the screen again; Ctrl+Z typed is a key.
korvel=$1
source "$(dirname "$0")/tmux_session.sh"
export SESSION_SHELL=dash
alternate() { tmux -L "$socket" display -p -t 0 '#{alternate_on}'; }

run_korvel="stty -g >\"$work/before\"; sh -c 'echo \$\$ >\"$work/pid\"; exec \"$korvel\"'"
after='stty -g >"'"$work"'/after"'

for sig in ${SIGNALS:-TERM HUP QUIT USR1 USR2 ALRM VTALRM PROF XCPU}; do
  rm -f "$work/after"
  start_session "$run_korvel" "$after"
  wait_for "PATH, NAME AND EXTENSION OF INPUT FILE?"
  [[ $(alternate) == 1 ]] || fail "$sig: no alternate screen while running"
  kill -"$sig" "$(cat "$work/pid")"
  wait_for "SHELL-PROMPT"
  for _ in $(seq 1 200); do [[ -s "$work/after" ]] && break; sleep 0.1; done
  [[ $(cat "$work/before") == $(cat "$work/after") ]] || fail "$sig: terminal modes not restored"
  [[ $(alternate) == 0 ]] || fail "$sig: the alternate screen stayed on"
  screen | grep -qE "^STATUS=(1[2-9][0-9])$" || fail "$sig: no status of a signal"
  echo "korvel ended by SIG$sig: terminal given back"
done

# Suspended from outside and continued with fg; Ctrl+Z typed is a key. Job
# control needs the interactive shell: the command is typed at its prompt.
printf 'ABCDEFGHIJKL\\2345X\r\n' >"$work/cat.cat"
rm -f "$work/after"
start_session "clear"
wait_for "SHELL-PROMPT"
keys -l "$run_korvel"
keys Enter
wait_for "PATH, NAME AND EXTENSION OF INPUT FILE?"
keys -l "cat"
keys C-z
wait_for "cat→"
[[ $(alternate) == 1 ]] || fail "Ctrl+Z typed suspended the program"
keys BSpace
wait_row 6 "               PATH, NAME AND EXTENSION OF INPUT FILE? cat"
kill -TSTP "$(cat "$work/pid")"
wait_for "SHELL-PROMPT"
[[ $(alternate) == 0 ]] || fail "suspended with the alternate screen on"
keys -l "stty -g >\"$work/during\""
keys Enter
for _ in $(seq 1 200); do [[ -s "$work/during" ]] && break; sleep 0.1; done
[[ $(cat "$work/before") == $(cat "$work/during") ]] || fail "suspended in raw modes"
keys -l "fg"
keys Enter
wait_row 6 "               PATH, NAME AND EXTENSION OF INPUT FILE? cat"
[[ $(alternate) == 1 ]] || fail "no alternate screen after fg"
expect_row 1 "35 KORVEL            A PROGRAM TO EXTRACT THE FIRST 12 CHARACTERS"
expect_row 6 "               PATH, NAME AND EXTENSION OF INPUT FILE? cat"
keys -l ".cat"
keys Enter
wait_for "OUTPUT FILE?"
keys -l "out.cat"
keys Enter
wait_for "WORKING !"
# A stopped job leaves the rest of its command line: the status is asked for
# once the program has ended.
keys -l "echo ENDED=\$?; $after"
keys Enter
wait_for "ENDED=0"
for _ in $(seq 1 200); do [[ -s "$work/after" ]] && break; sleep 0.1; done
[[ $(cat "$work/before") == $(cat "$work/after") ]] || fail "terminal modes not restored at the end"
[[ -s "$work/OUT.CAT" ]] || fail "no output after fg"
echo "korvel suspended and continued: ok"
