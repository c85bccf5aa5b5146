#!/usr/bin/env bash
# A private PulseAudio daemon whose default sink is a null sink, so that the
# audio tests can play into it and capture its monitor. Works as root and
# without systemd: no autospawn, explicit modules, its own runtime folder.
set -euo pipefail

: "${ZELVO_TEST_RUNTIME:?}"
dir=$ZELVO_TEST_RUNTIME/pulse
socket=$dir/native
# The daemon writes its pid here (under its XDG_RUNTIME_DIR).
pidfile=$dir/xdg/pulse/pid

start() {
  command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; return 1; }
  mkdir -m 700 -p "$dir/xdg" "$dir/home"
  # The daemon keeps its state and cookie under these, never in the real home.
  export XDG_RUNTIME_DIR=$dir/xdg HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config
  # Anonymous access on a socket only this user can reach, so clients need no cookie.
  # No CPU-load limiter: on a machine busy with builds and sanitized tests it
  # would end the daemon in the middle of the run.
  pulseaudio --daemonize=yes -n --system=false --exit-idle-time=-1 --disallow-exit --no-cpu-limit \
    --use-pid-file=yes --log-target=file:"$dir/log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    -L "module-null-sink sink_name=zelvo_test rate=48000 channels=2 sink_properties=device.description=ZelvoTest" \
    -L "module-always-sink" \
    >"$dir/start.log" 2>&1 || { cat "$dir/start.log" >&2; return 1; }

  local i
  for ((i = 0; i < 100; i++)); do
    if PULSE_SERVER=unix:$socket timeout 2 pactl info >/dev/null 2>&1; then
      PULSE_SERVER=unix:$socket pactl set-default-sink zelvo_test
      echo "export PULSE_SERVER=unix:$socket" >>"$ZELVO_TEST_ENV"
      return 0
    fi
    sleep 0.1
  done
  echo "PulseAudio did not answer on $socket" >&2
  cat "$dir/log" >&2 2>/dev/null || true
  return 1
}

stop() {
  if [[ -s $pidfile ]]; then
    kill "$(cat "$pidfile")" 2>/dev/null || true
  fi
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
