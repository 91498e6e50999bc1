#!/usr/bin/env bash
# The setup window driven for real under Xvfb: type a folder, click Install, wait for the closing
# text, click Finish; the installed folder must pass sha256sum -c and a login shell must find the
# kit's bin folder. Screenshots of the window before and after are kept in OUT.
# usage: window.sh KIT OUT
set -euo pipefail
kit=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in Xvfb xdotool import convert; do
  command -v $tool >/dev/null || { echo "window.sh: $tool is missing (tools/deps.sh installs it)" >&2; exit 1; }
done
source "$(dirname "$0")/xdisplay.sh"

setup="$kit/bin/vextral-setup"
tmp=$(mktemp -d /tmp/vxsetup-window-XXXXXX)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; stop_display; rm -rf "$tmp"; }
trap cleanup EXIT
start_display
mkdir -p "$tmp/home"
export HOME="$tmp/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME LOCALAPPDATA VEXTRAL_REGISTRY
# A folder name with the label toolkit's special characters, shown literally in the status line.
target="$tmp/kit @ A&B"
trace="$tmp/trace"
fail() { echo "window.sh: $*" >&2; [ -f "$trace" ] && sed 's/^/  trace: /' "$trace" >&2; exit 1; }

# Waits up to 60 s for a line of the trace that matches the pattern.
wait_trace() {
  for _ in $(seq 600); do
    grep -qE "$1" "$trace" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no status line matching '$1'"
}

# Prints the id of the first visible window with the exact title, waiting up to 30 s for it (a
# loaded machine can be slow to map a window); a program that has ended will show none.
find_window() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) && [ -n "$id" ] && { echo "$id"; return 0; }
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.1
  done
  fail "no window titled '$1'$([ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && echo ": the program ended: $(cat "$tmp/err" 2>/dev/null)")"
}

shot() {  # the window's area of the screen
  import -window root -crop "560x400+$wx+$wy" +repage "$out/$1"
}

VEXTRAL_SETUP_TRACE="$trace" "$setup" &
pid=$!
win=$(find_window "Vextral Toolchain Setup")
wait_trace '^0 Ready to install for your account. No administrator rights needed.$'
eval "$(xdotool getwindowgeometry --shell "$win")"
wx=$X wy=$Y
[ "$WIDTH" = 560 ] && [ "$HEIGHT" = 400 ] || fail "window is ${WIDTH}x$HEIGHT"
[ "$wx" = 232 ] && [ "$wy" = 184 ] || fail "window is not centred: $wx,$wy"
sleep 0.3
shot before.png

# Keys go to the focused control (no window manager: the click gives the focus).
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.2; }
type_folder() {
  click 240 157                            # the folder box
  xdotool key ctrl+a BackSpace
  xdotool type --delay 5 "$1"
  sleep 0.2
}
# Browse opens the folder chooser; cancelling it leaves the folder box as it was.
click 505 157
chooser=$(find_window "Select install directory")
sleep 0.5
import -window root "$out/browse.png"
# Up to 60 s for it to close; on a loaded machine the click that gives the chooser the focus can be
# handled after the key, so the click and Escape are sent again every 2 s while it stays open.
for i in $(seq 600); do
  xdotool search --name '^Select install directory$' >/dev/null 2>&1 || break
  if [ $((i % 20)) = 1 ]; then
    xdotool mousemove --window "$chooser" 300 200 click 1 2>/dev/null || true
    xdotool key Escape
  fi
  sleep 0.1
done
! xdotool search --name '^Select install directory$' >/dev/null 2>&1 || fail "the folder chooser did not close"
sleep 0.3
shot browse-cancelled.png
[ "$(convert "$out/before.png" "$out/browse-cancelled.png" -crop 380x20+22+147 +repage -compose difference \
      -composite -colorspace gray -format '%[fx:maxima]' info:)" = 0 ] || fail "cancelling Browse changed the folder box"

# A folder that is not a full path fails at once and gives the controls back.
type_folder "rel @ A&B"
click 365 356                              # Install
wait_trace '^0 Error: rel @ A&B is not a full path \(like /opt/Tools/Vextral\)$'
sleep 0.3
shot failed.png
# A long error wraps in the status line, which grows toward the buttons: every word stays readable
# and a folder's path breaks after a "/". Look at long-error.png and path-refused.png.
long_error() {  # FOLDER TRACE-PATTERN SHOT
  type_folder "$1"
  click 365 356                            # Install
  wait_trace "$2"
  sleep 0.3
  shot "$3"
  # The text's ink in the space between the progress bar and the buttons: more than the two lines
  # that a 40-pixel line holds, and inside the window's margins.
  local ink ink_w ink_h ink_x ink_y
  ink=$(convert "$out/$3" -crop 520x88+20+250 +repage -trim -format '%w %h %X %Y' info:)
  read -r ink_w ink_h ink_x ink_y <<<"$ink"
  [ "$ink_h" -gt 40 ] || fail "$3: the error takes only $ink_h pixels of height: it is clipped ($ink)"
  [ "$((ink_x + ink_w))" -le 520 ] || fail "$3: the error runs past the status line's width ($ink)"
  # Nothing of it below the status line: left of the buttons, their row is bare.
  [ "$(convert "$out/$3" -crop 290x62+20+338 +repage -format '%[fx:standard_deviation]' info:)" = 0 ] \
    || fail "$3: the error runs down into the buttons' row"
}
# A folder name of LEN bytes below BASE, in components of 170 bytes.
long_path() {  # BASE LEN
  local p=$1
  while [ ${#p} -lt "$2" ]; do p="$p/$(printf 'long-folder-name-%.0s' $(seq 10))"; done
  p=${p:0:$2}
  echo "${p%/}x"
}
full="$tmp/my-own-projects/2026/december/a-folder-that-already-holds-files"
mkdir -p "$full" && echo mine >"$full/notes.txt"
long_error "$full" "^0 Error: $full already has files in it\\. Choose a new or empty folder, for example $full/Vextral\$" \
  long-error.png
# A folder that the PATH list cannot hold is refused before anything is written.
long_error "$full:4.0" "^0 Error: $full:4.0/bin cannot go on your PATH: .* or install without adding the vextral command to your PATH\$" \
  path-refused.png
[ ! -e "$full:4.0" ] || fail "the folder refused for PATH was made"
# Errors that even the smallest letters cannot hold whole: the folder's path is shortened in the
# middle, and every line stays above the buttons. Look at longest-*.png.
echo mine >"$tmp/afile"
deep=$(long_path "$tmp/afile" 941)
long_error "$deep" "^0 Error: cannot create $deep: Not a directory \(os error 20\)\$" longest-not-a-directory.png
deep=$(long_path "$tmp/full" 449)
mkdir -p "$deep" && echo mine >"$deep/notes.txt"
long_error "$deep" "^0 Error: $deep already has files in it\. Choose a new or empty folder, for example $deep/Vextral\$" \
  longest-has-files.png
type_folder "$target"
shot typed.png
click 365 356                              # Install
wait_trace "^100 Installed. Open a NEW terminal and type:  vextral verify$"
sleep 0.3
shot after.png
# Finish takes Install's place and Cancel is gone: the two button areas changed.
diff_px() { convert "$out/before.png" "$out/after.png" -crop "$1" +repage -compose difference -composite \
              -colorspace gray -format '%[fx:maxima]' info:; }
[ "$(diff_px 110x32+310+340)" != 0 ] || fail "the Install button area did not change"
[ "$(convert "$out/after.png" -crop 110x32+430+340 +repage -format '%[fx:standard_deviation]' info:)" = 0 ] \
  || fail "Cancel is still shown"
click 365 356                              # Finish
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid" && status=0 || status=$?
pid=""
[ "$status" = 0 ] || fail "the program ended with status $status after Finish"

(cd "$target" && sha256sum --quiet -c MANIFEST.sha256) || fail "installed files do not match the manifest"
[ -f "$target/uninstall" ] || fail "no uninstaller"
env -i HOME="$HOME" PATH=/usr/bin:/bin bash -lc 'case ":$PATH:" in *":$0/bin:"*) ;; *) exit 1 ;; esac' "$target" \
  || fail "a login shell's PATH lacks the kit's bin folder"
grep -qF -- "$target/uninstall" "$HOME/.config/vextral/registry/Software/Microsoft/Windows/CurrentVersion/Uninstall/Vextral-4.0/UninstallString" \
  || fail "not registered"

# The removal asks first: Return answers the question's default (Yes), then closes the result box.
"$setup" --uninstall "$target" 2>"$tmp/err" &
pid=$!
for answer in question result; do
  box=$(find_window "Vextral Toolchain")
  sleep 0.3
  [ "$answer" = result ] || [ -f "$target/MANIFEST.sha256" ] || fail "removed before the answer"
  eval "$(xdotool getwindowgeometry --shell "$box")"
  import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$out/uninstall-$answer.png"
  xdotool mousemove --window "$box" 10 10 click 1
  xdotool key Return
  for _ in $(seq 50); do xdotool search --onlyvisible --name '^Vextral Toolchain$' 2>/dev/null | grep -qx "$box" || break; sleep 0.1; done
done
wait "$pid" && status=0 || status=$?
pid=""
[ "$status" = 0 ] || fail "uninstall ended with status $status: $(cat "$tmp/err")"
[ ! -e "$target" ] || fail "the install is still there: $(ls -A "$target")"
# The keyboard alone: Tab from the folder box past Browse and the PATH box to Install, Enter
# presses it; Finish then has the focus and Enter presses it too.
target="$tmp/by keyboard"
trace="$tmp/trace-keys"
VEXTRAL_SETUP_TRACE="$trace" "$setup" &
pid=$!
win=$(find_window "Vextral Toolchain Setup")
wait_trace '^0 Ready to install'
type_folder "$target"
xdotool key Tab Tab Tab Return
wait_trace "^100 Installed. Open a NEW terminal and type:  vextral verify$"
sleep 0.3
shot keys-finished.png
xdotool key Return
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Enter did not press Finish"
wait "$pid" && status=0 || status=$?
pid=""
[ "$status" = 0 ] || fail "the program ended with status $status after Enter on Finish"
(cd "$target" && sha256sum --quiet -c MANIFEST.sha256) || fail "the install made by keyboard does not match the manifest"
echo "window.sh: ok; screenshots in $out"
