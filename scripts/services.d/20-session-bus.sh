#!/usr/bin/env bash
# A private D-Bus session bus with GNOME Keyring's Secret Service on it,
# unlocked, for the tests of the host identity's keyring store. Works as root,
# without systemd and without X: the bus listens on a socket of its own, the
# keyring keeps its files under the runtime folder and never prompts (its
# login keyring is created and unlocked at start with a throwaway password).
set -euo pipefail

: "${ZELVO_TEST_RUNTIME:?}"
dir=$ZELVO_TEST_RUNTIME/session-bus
socket=$dir/bus

start() {
  command -v dbus-daemon >/dev/null || { echo "dbus-daemon is not installed" >&2; return 1; }
  command -v gnome-keyring-daemon >/dev/null || { echo "gnome-keyring-daemon is not installed" >&2; return 1; }
  command -v secret-tool >/dev/null || { echo "secret-tool is not installed (libsecret-tools)" >&2; return 1; }
  mkdir -m 700 -p "$dir/home" "$dir/xdg"

  # A bus of its own with no service folders: nothing is activated on it, so
  # the keyring started below is the only Secret Service.
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/bus.conf" --fork --nosyslog \
    --print-address=3 --print-pid=4 3>"$dir/address" 4>"$dir/bus.pid" 2>"$dir/bus.log" ||
    { cat "$dir/bus.log" >&2; return 1; }
  local address
  address=$(head -n1 "$dir/address")
  [[ -n $address ]] || { echo "dbus-daemon printed no address" >&2; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=$address

  # The keyring reads the login password from standard input; given one, it
  # creates the login keyring, unlocked, as the default collection.
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_RUNTIME_DIR="$dir/xdg" \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
    <<<'zelvo-test' >"$dir/keyring.log" 2>&1 &
  echo $! >"$dir/keyring.pid"

  local i probe
  for ((i = 0; i < 100; i++)); do
    if ! kill -0 "$(cat "$dir/keyring.pid")" 2>/dev/null; then
      break
    fi
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
      printf 'answer' | timeout 5 secret-tool store --label='zelvo test probe' zelvo-test-probe 1 \
      >/dev/null 2>&1; then
      probe=$(timeout 5 secret-tool lookup zelvo-test-probe 1 2>/dev/null || true)
      if [[ $probe == answer ]]; then
        timeout 5 secret-tool clear zelvo-test-probe 1 >/dev/null 2>&1 || true
        echo "export DBUS_SESSION_BUS_ADDRESS='$address'" >>"$ZELVO_TEST_ENV"
        # Where the keyring keeps its files, for tests that change them.
        echo "export ZELVO_TEST_KEYRINGS='$dir/home/.local/share/keyrings'" >>"$ZELVO_TEST_ENV"
        return 0
      fi
    fi
    sleep 0.1
  done
  echo "the Secret Service on the test session bus did not answer" >&2
  cat "$dir/bus.log" "$dir/keyring.log" >&2 2>/dev/null || true
  return 1
}

stop() {
  local pidfile
  for pidfile in "$dir/keyring.pid" "$dir/bus.pid"; do
    if [[ -s $pidfile ]]; then
      kill "$(cat "$pidfile")" 2>/dev/null || true
    fi
  done
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
