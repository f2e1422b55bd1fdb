#!/bin/sh
# tone-through-pulse.sh WINE TEST_PROGRAM DIR: records the null sink of the
# test's PulseAudio daemon (see pulse-null-sink.sh) with parecord while the
# Windows program plays a tone through the system's DirectSound, then has the
# program check the recording.
set -eu
wine=$1
program=$2
dir=$3
recording=$dir/tone.wav
rm -f "$recording"
PULSE_SERVER=unix:$dir/native parecord -d bwtest.monitor --latency-msec=20 \
  --file-format=wav "$recording" &
recorder=$!
# parecord takes a second or two to deliver: play only once data arrives.
waited=0
while [ "$(stat -c %s "$recording" 2>/dev/null || echo 0)" -lt 8192 ]; do
  waited=$((waited + 1))
  if [ "$waited" -gt 100 ]; then
    kill "$recorder" 2>/dev/null || true
    echo "tone-through-pulse.sh: parecord recorded nothing" >&2
    exit 1
  fi
  sleep 0.1
done
status=0
PULSE_SERVER=unix:$dir/native "$wine" "$program" --gtest_brief=1 \
  --gtest_filter=SystemTone.PlaysThroughTheSystemDirectSound </dev/null || status=$?
sleep 0.5
kill -INT "$recorder" 2>/dev/null || true
wait "$recorder" || true
[ "$status" -eq 0 ] || exit "$status"
BW_TONE_RECORDING=$recording "$wine" "$program" --gtest_brief=1 \
  --gtest_filter=SystemTone.RecordingHoldsTheToneAtItsFrequencyLengthAndLevel </dev/null
