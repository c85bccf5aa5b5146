#!/usr/bin/env bash
# An X server for the x11 tests: Xvfb with a framebuffer that can grow to
# 4096x2304 (RandR tests add monitors beside the 1920x1080 one).
set -euo pipefail
state=$ZELVO_TEST_RUNTIME/xvfb
mkdir -p "$state"

case ${1:-} in
start)
  exec 3>"$state/display"
  Xvfb -displayfd 3 -screen 0 4096x2304x24 -noreset -nolisten tcp >"$state/log" 2>&1 &
  echo $! >"$state/pid"
  exec 3>&-
  for _ in $(seq 100); do
    [[ -s $state/display ]] && break
    sleep 0.1
  done
  [[ -s $state/display ]] || { cat "$state/log" >&2; exit 1; }
  display=:$(head -n1 "$state/display")
  export DISPLAY=$display
  xdpyinfo >/dev/null
  # Xvfb's only mode is its maximum size; give it a usual one so that the
  # screen can grow later.
  xrandr --newmode 1920x1080 148.5 1920 2008 2052 2200 1080 1084 1089 1125
  xrandr --addmode screen 1920x1080
  xrandr --output screen --mode 1920x1080 --primary --fb 1920x1080
  echo "export DISPLAY=$display" >>"$ZELVO_TEST_ENV"
  ;;
stop)
  [[ -f $state/pid ]] && kill "$(cat "$state/pid")" 2>/dev/null || true
  ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
