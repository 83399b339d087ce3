# Shared by the terminal tests: a program run in a tmux pane of 80 x 25 (or
# of SESSION_ROWS rows) by a shell that prints "STATUS=<exit status>" after
# it and then waits with the prompt "SHELL-PROMPT$ ". Source it; it sets `work` (a scratch folder that
# is the program's current directory) and `socket`.
set -euo pipefail
export LC_ALL=C.UTF-8
# tmux starts the pane's command with the user's shell, which for a system
# user such as nobody is nologin.
export SHELL=/bin/sh
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }

work=$(mktemp -d)
sessions=0
socket="e2e-$$-0"
cleanup() { tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# start_session COMMAND [AFTER]: runs the shell command line COMMAND in a new
# pane (ending any earlier one); AFTER runs after the status line. The shell
# is bash, or the one named by SESSION_SHELL.
start_session() {
  # Each session has a server of its own: a server being killed may still
  # hold its socket for a moment.
  tmux -L "$socket" kill-server 2>/dev/null || true
  sessions=$((sessions + 1))
  socket="e2e-$$-$sessions"
  cat >"$work/run.sh" <<RUN
cd "$work"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PS1='SHELL-PROMPT\$ '
$1
echo "STATUS=\$?"
${2:-}
exec ${SESSION_SHELL:-bash --norc} -i
RUN
  # The shells ignore SIGQUIT, as an interactive one does: a Ctrl+\ typed
  # reaches the whole foreground group, and the pane must outlive it.
  tmux -L "$socket" -f /dev/null new-session -d -x 80 -y "${SESSION_ROWS:-25}" \
    "trap '' QUIT; ${SESSION_SHELL:-bash --norc} $work/run.sh"
}

screen() { tmux -L "$socket" capture-pane -p -t 0; }
keys() { tmux -L "$socket" send-keys -t 0 "$@"; }
fail() {
  echo "$1"
  screen
  exit 1
}
# Waits up to 20 seconds: a loaded machine (the suite runs in parallel) can
# be slow to start a program.
wait_for() {
  for _ in $(seq 1 200); do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "never shown: $1"
}
wait_row() {  # row number (1-based), exact text: waits until the row shows it
  for _ in $(seq 1 200); do
    [[ $(screen | sed -n "$1p" | sed 's/ *$//') == "$2" ]] && return 0
    sleep 0.1
  done
  expect_row "$1" "$2"
}
expect_row() {  # row number (1-based), exact text
  local got
  got=$(screen | sed -n "$1p" | sed 's/ *$//')
  [[ "$got" == "$2" ]] || fail "row $1: got '$got', want '$2'"
}
# The shell's prompt stands below the row that holds TEXT.
expect_prompt_below() {
  local text_row prompt_row
  text_row=$(screen | grep -nxF -- "$1" | head -1 | cut -d: -f1)
  prompt_row=$(screen | grep -n "SHELL-PROMPT" | tail -1 | cut -d: -f1)
  [[ -n $text_row && $prompt_row -gt $text_row ]] || fail "prompt not below '$1'"
}
