#!/usr/bin/env bash
# Screenshots of the main window under a virtual X server (run from the worktree).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/docs/screenshots
tmp=$(mktemp -d)
mkdir -p $tmp/home $tmp/run $tmp/profile $tmp/files; chmod 700 $tmp/run
printf 'alpha\nbeta\ngamma\n' > $tmp/files/a.txt
printf '{\n  "b": 1,\n  "list": [1, 2, 3]\n}\n' > $tmp/files/b.json
Xvfb :58 -screen 0 1400x900x24 >/dev/null 2>&1 & xvfb=$!
sleep 1
DISPLAY=:58 openbox >/dev/null 2>&1 & wm=$!
sleep 1
cd $tmp/files
env -i PATH=$PATH LANG=C.UTF-8 HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run VELKARIS_PROFILE_DIR=$tmp/profile \
  DISPLAY=:58 QT_QPA_PLATFORM=xcb ${VELKARIS_PROGRAM:-$root/build/velkaris} a.txt b.json > $tmp/out.log 2> $tmp/err.log & app=$!
export DISPLAY=:58
for i in $(seq 1 100); do wid=$(xdotool search --onlyvisible --class "velkaris" 2>/dev/null | head -1); [ -n "$wid" ] && break; sleep 0.2; done
sleep 1.5
eval $(xdotool getwindowgeometry --shell $wid)
echo "window $wid at $X,$Y ${WIDTH}x$HEIGHT"
# split across: "│" is the third of the root's four action buttons at the strip's right end
xdotool mousemove $((X + WIDTH - 1 - 4 - 110 + 2*28 + 13)) $((Y + 1 + 36 + 3 + 15)) click 1; sleep 0.8
# split the right group below: its five buttons, "─" is the fourth
xdotool mousemove $((X + WIDTH - 1 - 4 - 138 + 3*28 + 13)) $((Y + 1 + 36 + 3 + 15)) click 1; sleep 0.8
# unsaved text in two tabs: an edit of a.txt (left) and a new draft (right, below)
xdotool mousemove $((X + 300)) $((Y + 300)) click 1; sleep 0.4; xdotool key ctrl+End; xdotool type --delay 40 "delta"; sleep 0.3
xdotool mousemove $((X + 800)) $((Y + 560)) click 1; sleep 0.4; xdotool type --delay 40 "draft text"; sleep 0.5
import -window root $out/main-window-groups.png
# maximised: the caption button shows the restore glyph, and its tool tip says so
xdotool mousemove $((X + WIDTH / 2)) $((Y + 12)) click --repeat 2 1; sleep 1
eval $(xdotool getwindowgeometry --shell $wid)
xdotool mousemove $((X + WIDTH - 1 - 46 - 23)) $((Y + 18)); sleep 2
import -window root $out/main-window-maximized.png
xdotool mousemove $((X + WIDTH / 2)) $((Y + 12)) click --repeat 2 1; sleep 1
eval $(xdotool getwindowgeometry --shell $wid)
# rename the left tab: the first of its own commands, below the colour, close and pin entries
xdotool mousemove $((X + 40)) $((Y + 1 + 36 + 3 + 15)) click 3; sleep 0.6
xdotool key Down Down Down Down Down Return; sleep 1
import -window root $out/main-window-prompt.png
xdotool key Escape; sleep 0.3
kill $app $wm $xvfb 2>/dev/null; wait 2>/dev/null
cat $tmp/err.log $tmp/out.log | head -20
rm -rf $tmp
