#!/usr/bin/env bash
# A private system D-Bus with an avahi-daemon on it, for the DNS-SD tests.
# The daemon runs in a network namespace of its own whose only interface is
# lo, so no multicast can leave the machine or meet another mDNS stack, and in
# a mount namespace with a private /run, so it neither needs nor touches the
# machine's /run/avahi-daemon (a system avahi-daemon may run beside it).
# Clients reach it only over the bus, whose socket lives under the runtime
# folder; the addresses it hands out (127.0.0.1, ::1) mean loopback in every
# namespace. Needs root (for the namespaces).
#
# `start` reuses a bus that is still running and only (re)starts the daemon,
# so a test can kill the daemon and bring it back on the same bus.
set -euo pipefail

: "${ZELVO_TEST_RUNTIME:?}"
dir=$ZELVO_TEST_RUNTIME/system-bus
socket=$dir/bus
address=unix:path=$socket

# True while the process is alive and is the program we started (not a
# zombie, not a recycled pid).
alive() {
  local pid=$1 name=$2 stat
  [[ -n $pid && -r /proc/$pid/stat ]] || return 1
  stat=$(</proc/"$pid"/stat) || return 1
  [[ ${stat#*) } != Z* ]] || return 1
  [[ $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null) == *"$name"* ]]
}

pid_of() {
  if [[ -s $1 ]]; then cat "$1"; fi
}

start_bus() {
  if alive "$(pid_of "$dir/bus.pid")" dbus-daemon; then
    return 0
  fi
  rm -f "$socket"
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$address</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/bus.conf" --fork --nosyslog --print-pid=3 \
    3>"$dir/bus.pid" 2>"$dir/bus.log" </dev/null || { cat "$dir/bus.log" >&2; return 1; }
  local i
  for ((i = 0; i < 50; i++)); do
    if DBUS_SYSTEM_BUS_ADDRESS=$address dbus-send --system --print-reply \
      --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  echo "the test system bus did not answer on $socket" >&2
  cat "$dir/bus.log" >&2
  return 1
}

start_avahi() {
  local pid
  pid=$(pid_of "$dir/avahi.pid")
  if alive "$pid" avahi-daemon; then
    echo "avahi-daemon is already running (pid $pid)" >&2
    return 1
  fi
  # Only lo, IPv4 multicast only (lo has no IPv6 multicast route), no unicast
  # DNS (wide-area), no reflector, nothing published but what clients ask for.
  cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=zelvo-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
disable-publishing=no
disable-user-service-publishing=no
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-resolv-conf-dns-servers=no
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no

[reflector]
enable-reflector=no
CONF
  # No static services: an empty service folder in place of /etc/avahi/services.
  mkdir -p "$dir/services"
  # unshare runs the shell in place (no fork), so $! is the daemon's pid.
  # shellcheck disable=SC2016 # expanded by the inner shell
  DBUS_SYSTEM_BUS_ADDRESS=$address unshare --net --mount --propagation private sh -c '
    set -e
    ip link set lo up
    mount -t tmpfs -o mode=0755 zelvo-avahi-run /run
    mkdir /run/avahi-daemon
    if [ -d /etc/avahi/services ]; then mount --bind "$1" /etc/avahi/services; fi
    exec avahi-daemon -f "$2" --no-drop-root --no-chroot --no-rlimits --no-proc-title
  ' sh "$dir/services" "$dir/avahi-daemon.conf" </dev/null >>"$dir/avahi.log" 2>&1 &
  echo $! >"$dir/avahi.pid"
  pid=$!

  # Ready when the daemon runs and a service published on it resolves to
  # loopback: a full round trip through the bus and the mDNS responder.
  local i state probe_pid="" probe=zelvo-probe-$$
  for ((i = 0; i < 100; i++)); do
    # Only gone or dead counts here: the child may not have reached its exec
    # yet, so its command line can still be this script's.
    alive "$pid" "" || break
    state=$(DBUS_SYSTEM_BUS_ADDRESS=$address dbus-send --system --print-reply \
      --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null |
      awk '/int32/ {print $2}') || true
    if [[ $state == 2 ]]; then
      if [[ -z $probe_pid ]]; then
        DBUS_SYSTEM_BUS_ADDRESS=$address avahi-publish -s "$probe" _zelvo-probe._tcp 9 \
          </dev/null >"$dir/probe.log" 2>&1 &
        probe_pid=$!
      fi
      if DBUS_SYSTEM_BUS_ADDRESS=$address timeout 5 avahi-browse -r -t -p _zelvo-probe._tcp 2>/dev/null |
        grep -q "^=;lo;IPv4;$probe;_zelvo-probe._tcp;local;.*;127.0.0.1;9;"; then
        kill "$probe_pid" 2>/dev/null || true
        wait "$probe_pid" 2>/dev/null || true
        return 0
      fi
    fi
    sleep 0.1
  done
  [[ -n $probe_pid ]] && { kill "$probe_pid" 2>/dev/null || true; cat "$dir/probe.log" >&2; }
  echo "avahi-daemon did not answer on the test system bus" >&2
  cat "$dir/avahi.log" >&2
  return 1
}

start() {
  local tool
  for tool in dbus-daemon dbus-send avahi-daemon avahi-publish avahi-browse unshare ip; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; return 1; }
  done
  [[ $(id -u) -eq 0 ]] || { echo "the avahi test service needs root (namespaces)" >&2; return 1; }
  mkdir -p "$dir"
  chmod 700 "$dir"
  # The daemon's /run is hidden behind a tmpfs; its files must live elsewhere.
  case $(realpath "$dir") in
    /run/*) echo "ZELVO_TEST_RUNTIME must not be under /run" >&2; return 1 ;;
  esac
  start_bus
  start_avahi
  echo "export DBUS_SYSTEM_BUS_ADDRESS='$address'" >>"$ZELVO_TEST_ENV"
}

# Stops a process we started and waits until it is gone.
stop_process() {
  local pidfile=$1 name=$2 pid i
  pid=$(pid_of "$pidfile")
  if alive "$pid" "$name"; then
    kill "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
      alive "$pid" "$name" || break
      sleep 0.1
    done
    if alive "$pid" "$name"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$pidfile"
}

stop() {
  stop_process "$dir/avahi.pid" avahi-daemon
  stop_process "$dir/bus.pid" dbus-daemon
  rm -rf "$dir"
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
