# A private X display for a test, to be sourced: start_display starts Xvfb on a free display
# number, with a fresh cookie, and exports DISPLAY and XAUTHORITY; stop_display ends it.
#
# The server runs with -noreset. By default Xvfb resets whenever its last client leaves, and a
# reset drops every connection it has accepted but not yet set up: a test whose short clients
# (xdotool polls) come and go while the program under test connects would now and then see the
# program fail with "cannot open display". -displayfd lets the server pick a free number itself,
# so tests that each start a display can run side by side.

xdisplay_pid=""
xdisplay_dir=""

start_display() {  # [SCREEN], default 1024x768x24
  local screen=${1:-1024x768x24} n=""
  command -v Xvfb >/dev/null \
    || { echo "xdisplay: Xvfb is missing (tools/deps.sh installs it)" >&2; return 1; }
  xdisplay_dir=$(mktemp -d /tmp/vx-xdisplay-XXXXXX)
  # One cookie for whatever number the server picks: an authority entry of the wildcard family
  # (0xffff) with no address and no display number, written byte by byte.
  { printf '\377\377\0\0\0\0\0\022MIT-MAGIC-COOKIE-1\0\020'; head -c 16 /dev/urandom; } >"$xdisplay_dir/auth"
  Xvfb -displayfd 5 -noreset -nolisten tcp -auth "$xdisplay_dir/auth" -screen 0 "$screen" \
    5>"$xdisplay_dir/number" 2>"$xdisplay_dir/log" &
  xdisplay_pid=$!
  # The number is written once the server accepts connections; up to 60 s on a loaded machine.
  for _ in $(seq 600); do
    n=$(head -1 "$xdisplay_dir/number" 2>/dev/null)
    [ -n "$n" ] && break
    kill -0 "$xdisplay_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$n" ]; then
    echo "xdisplay: Xvfb did not start: $(cat "$xdisplay_dir/log")" >&2
    stop_display
    return 1
  fi
  export DISPLAY=":$n" XAUTHORITY="$xdisplay_dir/auth"
}

stop_display() {
  if [ -n "$xdisplay_pid" ]; then
    kill "$xdisplay_pid" 2>/dev/null
    wait "$xdisplay_pid" 2>/dev/null
  fi
  [ -n "$xdisplay_dir" ] && rm -rf "$xdisplay_dir"
  xdisplay_pid="" xdisplay_dir=""
}
