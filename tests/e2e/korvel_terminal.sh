#!/usr/bin/env bash
# Runs korvel in a real terminal (tmux, 80 x 25): the dialog, one conversion,
# and the shell prompt below the last screen once the program has ended.
set -euo pipefail
korvel=$1
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }

work=$(mktemp -d)
socket="korvel-e2e-$$"
cleanup() { tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

printf 'ABCDEFGHIJKL\\2345X\r\n' >"$work/cat.cat"
cat >"$work/run.sh" <<RUN
cd "$work"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PS1='SHELL-PROMPT\$ '
"$korvel"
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
expect_row() {  # row number (1-based), exact text
  local got
  got=$(screen | sed -n "$1p" | sed 's/ *$//')
  if [[ "$got" != "$2" ]]; then
    echo "row $1: got '$got', want '$2'"
    screen
    exit 1
  fi
}

wait_for "PATH, NAME AND EXTENSION OF INPUT FILE?"
expect_row 1 "35 KORVEL            A PROGRAM TO EXTRACT THE FIRST 12 CHARACTERS"
expect_row 2 " OF A STRING, COMBINE IT WITH THE LAST 4 CHARACTERS OF THAT"
expect_row 3 " STRING, THEN ADD ENOUGH DOTS TO FORM A 35 CHARACTER STRING"
# A typing mistake taken back with Backspace.
tmux -L "$socket" send-keys -t 0 -l "cat.caX"
tmux -L "$socket" send-keys -t 0 BSpace
tmux -L "$socket" send-keys -t 0 -l "t"
tmux -L "$socket" send-keys -t 0 Enter
wait_for "OUTPUT FILE?"
tmux -L "$socket" send-keys -t 0 -l "out.cat"
tmux -L "$socket" send-keys -t 0 Enter
wait_for "SHELL-PROMPT"
expect_row 6 "               PATH, NAME AND EXTENSION OF INPUT FILE? cat.cat"
expect_row 9 "               PATH, NAME AND EXTENSION OF OUTPUT FILE? out.cat"
expect_row 23 "                                  WORKING !"
screen | grep -qx "STATUS=0" || { echo "no STATUS=0 below the screen"; screen; exit 1; }
# The prompt comes below the program's last screen.
prompt_row=$(screen | grep -n "SHELL-PROMPT" | tail -1 | cut -d: -f1)
status_row=$(screen | grep -n "STATUS=0" | cut -d: -f1)
[[ $prompt_row -gt $status_row ]] || { echo "prompt not below the screen"; screen; exit 1; }
want=$(printf 'ABCDEFGHIJKL---------------\\  2345X\r')
got=$(cat "$work/OUT.CAT")
[[ "$got" == "$want" ]] || { echo "output: '$got'"; exit 1; }
echo "korvel in a terminal: ok"

# SIGTERM while the program waits at a prompt: the terminal comes back in its
# old modes, with the last screen and the prompt below it.
tmux -L "$socket" kill-server 2>/dev/null || true
cat >"$work/run2.sh" <<RUN
cd "$work"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PS1='SHELL-PROMPT\$ '
bash -c 'echo \$\$ >"$work/pid"; exec "$korvel"'
echo "STATUS=\$?"
stty -a | tr ' ' '\n' | grep -xE -- '-?(icanon|echo)' | tr '\n' ' '; echo
exec bash --norc -i
RUN
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "bash --norc $work/run2.sh"
wait_for "PATH, NAME AND EXTENSION OF INPUT FILE?"
tmux -L "$socket" send-keys -t 0 -l "half typed"
wait_for "half typed"
kill -TERM "$(cat "$work/pid")"
wait_for "SHELL-PROMPT"
expect_row 1 "35 KORVEL            A PROGRAM TO EXTRACT THE FIRST 12 CHARACTERS"
expect_row 6 "               PATH, NAME AND EXTENSION OF INPUT FILE? half typed"
screen | grep -qx "STATUS=143" || { echo "no STATUS=143"; screen; exit 1; }
screen | grep -qxE "icanon echo ?" || { echo "terminal modes not restored"; screen; exit 1; }
echo "korvel ended by SIGTERM: ok"
