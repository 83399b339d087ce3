#!/usr/bin/env bash
# vellimore in a real terminal (tmux) with rows to spare: the status line
# below the 80 x 25 screen names the disk in drive B: and its place, and
# what Ctrl+C will do; rows 1 to 25 are the same, cell for cell, as in a
# terminal of 25 rows, which has no status line. The window title names the
# disk too and is given back at the end, also after Ctrl+\, which says so.
vellimore=$1
source "$(dirname "$0")/tmux_session.sh"
# The disks by short names, from the current folder.
cp "$2" "$work/d1.img"
cp "$3" "$work/d2.img"
disks=(d1.img d2.img)
title() { tmux -L "$socket" display -p -t 0 '#{pane_title}'; }
cells() { tmux -L "$socket" capture-pane -p -e -t 0 | sed -n 1,25p; }
# The shell names the window first; the program gives that title back.
run="printf '\\033]2;BEFORE\\007'; \"$vellimore\" \"${disks[0]}\" \"${disks[1]}\""

# The same keys in both terminals, up to the question after disk 1 and to
# the disk request after the last disk; the grid is kept at each.
for rows in 25 30; do
  rm -f "$work"/*.CAT "$work"/*.SPC
  SESSION_ROWS=$rows start_session "$run"
  wait_for "PRESS RETURN TO CONTINUE?"
  for _ in 1 2 3 4; do keys Enter; sleep 0.1; done
  wait_for "INSERT INDEX NUMBER OF DISK?"
  keys -l 1
  keys Enter
  wait_for "'Y' OR 'N'"
  cells >"$work/question.$rows"
  status_row=$(screen | sed -n 26p | sed 's/ *$//')
  if [[ $rows -eq 30 ]]; then
    [[ $status_row == "B: ${disks[0]} (1 of 2)" ]] || fail "status line: '$status_row'"
    [[ $(title) == "vellimore - B: ${disks[0]} (1 of 2)" ]] || fail "title: '$(title)'"
    keys -l Y
    wait_for "INSERT INDEX NUMBER OF DISK?"
    wait_row 26 "B: d2.img (2 of 2)"
    [[ $(title) == "vellimore - B: d2.img (2 of 2)" ]] || fail "title: '$(title)'"
    keys -l 2
    keys Enter
    wait_for "'Y' OR 'N'"
    keys -l Y
    wait_row 26 "B: empty, all 2 disks given are catalogued"
    keys C-c
    wait_row 26 "B: empty   Ctrl+C: the run ends at the next output"
    keys -l 3
    keys Enter
    wait_for "SHELL-PROMPT"
    # The empty drive stops the run before its next output.
    screen | grep -qx "STATUS=71" || fail "no STATUS=71"
    [[ $(title) == BEFORE ]] || fail "title not given back: '$(title)'"
  else
    screen | grep -q "^B: " && fail "a status line in a terminal of 25 rows"
    [[ $(title) == "vellimore - B: ${disks[0]} (1 of 2)" ]] || fail "title: '$(title)'"
  fi
done
diff "$work/question.25" "$work/question.30" || fail "rows 1 to 25 differ with rows to spare"
grep -qF "DO YOU WANT TO CATALOG ANOTHER DISK ?" "$work/question.30" || fail "no question kept"
echo "status line and title: ok"

# Ctrl+C at a question: the status line says what it does, and the next
# output ends the run.
SESSION_ROWS=30 start_session "$run"
wait_for "PRESS RETURN TO CONTINUE?"
for _ in 1 2 3 4; do keys Enter; sleep 0.1; done
wait_for "INSERT INDEX NUMBER OF DISK?"
keys C-c
wait_row 26 "B: d1.img (1 of 2)   Ctrl+C: the run ends at the next output"
keys -l 1
keys Enter
wait_for "SHELL-PROMPT"
screen | grep -qx "STATUS=130" || fail "Ctrl+C: no STATUS=130"
echo "Ctrl+C at a question: ok"

# Ctrl+\ ends at once, says so, and gives the title back.
SESSION_ROWS=30 start_session "$run"
wait_for "PRESS RETURN TO CONTINUE?"
keys 'C-\'
wait_for "SHELL-PROMPT"
[[ $(title) == BEFORE ]] || fail "Ctrl+\\: title not given back: '$(title)'"
screen | grep -qxF 'vellimore: ended by Ctrl+\ (quit)' || fail "Ctrl+\\: no words"
screen | grep -qx "STATUS=131" || fail "Ctrl+\\: no STATUS=131"
echo "Ctrl+\\ ends with its words: ok"
