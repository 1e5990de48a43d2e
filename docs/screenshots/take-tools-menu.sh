#!/usr/bin/env bash
# The window with its toolbar and the "Инструменты" menu opened by keyboard, under a virtual X
# server (run from the worktree).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/docs/screenshots
tmp=$(mktemp -d)
mkdir -p $tmp/home $tmp/run $tmp/profile/zeth-demo $tmp/files; chmod 700 $tmp/run
printf '{"show_toolbar": true}' > $tmp/profile/zeth-demo/settings.json
printf 'alpha\nbravo charlie\ndelta\n' > $tmp/files/notes.txt
Xvfb :59 -screen 0 1280x800x24 >/dev/null 2>&1 & xvfb=$!
sleep 1
DISPLAY=:59 openbox >/dev/null 2>&1 & wm=$!
sleep 1
cd $tmp/files
env -i PATH=$PATH LANG=C.UTF-8 HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run VELKARIS_PROFILE_DIR=$tmp/profile \
  DISPLAY=:59 QT_QPA_PLATFORM=xcb ${VELKARIS_PROGRAM:-$root/build/velkaris} notes.txt > $tmp/out.log 2> $tmp/err.log & app=$!
export DISPLAY=:59
for i in $(seq 1 100); do wid=$(xdotool search --onlyvisible --class "velkaris" 2>/dev/null | head -1); [ -n "$wid" ] && break; sleep 0.2; done
sleep 1.5
eval $(xdotool getwindowgeometry --shell $wid)
xdotool mousemove $((X + 400)) $((Y + 300)) click 1; sleep 0.3
xdotool key ctrl+Home shift+End; sleep 0.3
# Alt+И opens "Инструменты"; Down and Right open "Редактор и просмотр"
xdotool key alt+Cyrillic_i; sleep 0.6
xdotool key Down Right; sleep 0.8
import -window root $out/main-window-tools-menu.png
xdotool key Escape Escape Escape; sleep 0.3
kill $app $wm $xvfb 2>/dev/null; wait 2>/dev/null
cat $tmp/err.log $tmp/out.log | head -20
rm -rf $tmp
