#!/usr/bin/env bash
# Screenshots of JSON in the editor and of the document minimap under a virtual X server
# (run from the worktree after a build): the main window with a coloured JSON file, one
# collapsed "{…}", the zigzag under an error and the minimap with its band; the editor demo
# with the same file, a search pattern and its markers on the minimap.
# FOLD_X / FOLD_Y: where the fold box of the object to collapse is, relative to the window.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/docs/screenshots
tmp=$(mktemp -d)
mkdir -p $tmp/home $tmp/run $tmp/profile $tmp/files; chmod 700 $tmp/run
{
  echo '{'
  echo '  "name": "velkaris",'
  echo '  "version": 31,'
  echo '  "settings": {'
  echo '    "theme": "focus",'
  echo '    "wrap": false,'
  echo '    "fontSize": 14'
  echo '  },'
  echo '  // servers in rotation'
  echo '  "servers": ['
  for i in $(seq 1 140); do
    active=$([ $((i % 3)) = 0 ] && echo false || echo true)
    [ $i = 4 ] && active=tru
    printf '    {"id": %d, "host": "node-%03d.example", "weight": %d.5, "active": %s},\n' $i $i $((i % 7)) $active
  done
  echo '    {"id": 141, "host": "node-141.example", "weight": 1.5, "active": true}'
  echo '  ],'
  echo '  "limits": [1, 2, 3, null]'
  echo '}'
} > $tmp/files/servers.json
Xvfb :58 -screen 0 1400x900x24 >/dev/null 2>&1 & xvfb=$!
sleep 1
export DISPLAY=:58
demo=$root/build/examples/velkaris_example_editorlayers
QT_QPA_PLATFORM=xcb $demo $tmp/files/servers.json --search 'node-0[0-9]5' --current 3 --fold 2 --dark --size 980x560 \
  --screenshot $out/editor-minimap-search-markers.png --wait 900
openbox >/dev/null 2>&1 & wm=$!
sleep 1
cd $tmp/files
env -i PATH=$PATH LANG=C.UTF-8 HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run VELKARIS_PROFILE_DIR=$tmp/profile \
  DISPLAY=:58 QT_QPA_PLATFORM=xcb ${VELKARIS_PROGRAM:-$root/build/velkaris} servers.json > $tmp/out.log 2> $tmp/err.log & app=$!
for i in $(seq 1 100); do wid=$(xdotool search --onlyvisible --name "servers.json" 2>/dev/null | head -1); [ -n "$wid" ] && break; sleep 0.2; done
sleep 2
eval $(xdotool getwindowgeometry --shell $wid)
import -window $wid $out/main-window-json-unfolded.png
if [ -n "${FOLD_X:-}" ]; then
  xdotool mousemove $((X + FOLD_X)) $((Y + FOLD_Y)) click 1; sleep 0.3
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 5)); sleep 0.5
  import -window $wid $out/main-window-json-minimap.png
  rm -f $out/main-window-json-unfolded.png
fi
kill $app $wm $xvfb 2>/dev/null
wait 2>/dev/null
cat $tmp/err.log
rm -rf $tmp
