#!/bin/sh
# pulse-null-sink.sh start|stop DIR: a PulseAudio daemon of the test run, with
# one null sink "bwtest", its socket at DIR/native and its files in DIR. The
# Windows programs reach it through Wine's DirectSound (PULSE_SERVER).
set -eu
action=$1
dir=$2
case $action in
start)
  rm -rf "$dir"
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime pulseaudio -n --daemonize=yes \
    --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    -L "module-null-sink sink_name=bwtest" \
    -L "module-native-protocol-unix socket=$dir/native" \
    --log-target="file:$dir/pulseaudio.log" </dev/null >/dev/null 2>&1
  for _ in $(seq 50); do
    [ -S "$dir/native" ] && exit 0
    sleep 0.1
  done
  echo "pulse-null-sink.sh: no PulseAudio socket at $dir/native" >&2
  exit 1
  ;;
stop)
  pid=$(cat "$dir/runtime/pulse/pid" 2>/dev/null || true)
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  ;;
esac
