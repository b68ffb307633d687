#!/usr/bin/env bash
# Starts the standalone program on a virtual display, lets it run a few seconds, asks it to quit
# (SIGINT is JUCE's quit request on Linux) and expects a clean exit.
set -u
program="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

HOME="$home" timeout 60 xvfb-run -a bash -c '
  "$0" >/dev/null 2>&1 &
  pid=$!
  sleep 3
  if ! kill -0 "$pid" 2>/dev/null; then echo "the program did not stay up"; exit 1; fi
  kill -INT "$pid"
  wait "$pid"
  status=$?
  if [ "$status" -ne 0 ]; then echo "the program quit with status $status"; exit 1; fi
  echo "started and quit cleanly"
' "$program"
