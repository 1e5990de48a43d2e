#!/usr/bin/env bash
# Screenshots of the editor's grouped line numbers and viewport scroll bar under a virtual X
# server (run from the worktree after a build): the editor demo on a page whose first line is
# 1.234.567, light and dark, and the main window at the end of a 1.200-line file (default
# theme and "neon").
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/docs/screenshots
tmp=$(mktemp -d)
mkdir -p $tmp/home $tmp/run $tmp/profile $tmp/files; chmod 700 $tmp/run
for i in $(seq 0 59); do
  printf '2026-12-13 12:%02d:07 INFO  request %d served in %d ms\n' $((i % 60)) $((1234567 + i)) $((i * 7 % 90))
done > $tmp/files/page.log
seq -f 'entry %g of the long list' 1 1200 > $tmp/files/long.txt
Xvfb :59 -screen 0 1400x900x24 >/dev/null 2>&1 & xvfb=$!
sleep 1
export DISPLAY=:59
demo=$root/build/examples/velkaris_example_textview
QT_QPA_PLATFORM=xcb $demo $tmp/files/page.log --first-line 1234567 --size 900x560 \
  --screenshot $out/editor-grouped-line-numbers-light.png --wait 600
QT_QPA_PLATFORM=xcb $demo $tmp/files/page.log --first-line 1234567 --size 900x560 --dark \
  --screenshot $out/editor-grouped-line-numbers-dark.png --wait 600
openbox >/dev/null 2>&1 & wm=$!
sleep 1
for i in $(seq 1 14); do printf 'file %d\n' $i > $tmp/files/notes-$i.txt; done
# The main window at the end of the long file, with more tabs than the strip holds (its
# scroll line shows under the headers), in the default theme and in "neon".
shoot() {
  rm -rf $tmp/profile; mkdir -p $tmp/profile
  [ -n "$1" ] && mkdir -p $tmp/profile/zeth-demo && printf '{"theme": "%s"}\n' "$1" > $tmp/profile/zeth-demo/settings.json
  (cd $tmp/files && env -i PATH=$PATH LANG=C.UTF-8 HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run VELKARIS_PROFILE_DIR=$tmp/profile \
    DISPLAY=:59 QT_QPA_PLATFORM=xcb ${VELKARIS_PROGRAM:-$root/build/velkaris} notes-*.txt long.txt > $tmp/out.log 2> $tmp/err.log) & app=$!
  for i in $(seq 1 100); do wid=$(xdotool search --onlyvisible --name "long.txt" 2>/dev/null | head -1); [ -n "$wid" ] && break; sleep 0.2; done
  sleep 1.5
  eval $(xdotool getwindowgeometry --shell $wid)
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1; sleep 0.4
  xdotool key ctrl+End; sleep 0.3
  xdotool key shift+Up shift+Up shift+Up; sleep 1
  # From the screen: a translucent theme's window reads black on its own.
  import -window root -crop ${WIDTH}x${HEIGHT}+${X}+${Y} +repage $out/$2
  kill $app 2>/dev/null; wait $app 2>/dev/null
  for i in $(seq 1 50); do xdotool search --onlyvisible --name "long.txt" >/dev/null 2>&1 || break; sleep 0.2; done
  cat $tmp/err.log
}
shoot "" main-window-line-numbers-scroll-bar.png
shoot neon main-window-line-numbers-scroll-bar-neon.png
kill $wm $xvfb 2>/dev/null
wait 2>/dev/null
rm -rf $tmp
