#!/bin/sh
# Starts or stops the PulseAudio server of the sound-server tests: a null sink
# named bw_test_sink (its monitor is what the tests record), reached through a
# unix socket under DIR only, with HOME and XDG_RUNTIME_DIR fresh directories
# under DIR, so that no desktop server or setting takes part.
#
#   sound_server.sh start DIR   always exits 0; DIR/status then holds "ready"
#                               or the reason the server could not start
#   sound_server.sh stop DIR    ends the server this script started in DIR
set -u
action=${1:?start or stop}
dir=${2:?directory}
mkdir -p "$dir" && dir=$(cd "$dir" && pwd) || exit 0
run="$dir/run"
pidfile="$run/pulse/pid"

stop_server() {
  if [ -s "$pidfile" ]; then
    pid=$(cat "$pidfile")
    # Only the daemon this directory's server wrote down, and only if it is one.
    if [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm")" = pulseaudio ]; then
      kill "$pid" 2>/dev/null
      n=0
      while kill -0 "$pid" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
      kill -9 "$pid" 2>/dev/null
    fi
    rm -f "$pidfile"
  fi
}

case "$action" in
start)
  stop_server
  rm -rf "$dir/home" "$run"
  mkdir -p "$dir/home" "$run" || exit 0
  chmod 700 "$run"
  status="$dir/status"
  if ! command -v pulseaudio >/dev/null 2>&1; then
    echo "pulseaudio is not installed (Debian: pulseaudio pulseaudio-utils libasound2-plugins)" >"$status"
    exit 0
  fi
  if ! HOME="$dir/home" XDG_RUNTIME_DIR="$run" pulseaudio -n --daemonize=yes \
      --exit-idle-time=-1 --disallow-exit \
      -L "module-null-sink sink_name=bw_test_sink" -L module-native-protocol-unix \
      --log-target=file:"$dir/pulseaudio.log" >/dev/null 2>&1; then
    echo "the PulseAudio server did not start (see $dir/pulseaudio.log)" >"$status"
    exit 0
  fi
  n=0
  while [ ! -S "$run/pulse/native" ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
  if [ -S "$run/pulse/native" ]; then
    echo ready >"$status"
  else
    echo "the PulseAudio server opened no socket (see $dir/pulseaudio.log)" >"$status"
  fi
  ;;
stop)
  stop_server
  ;;
esac
exit 0
