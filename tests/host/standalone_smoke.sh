#!/usr/bin/env bash
# Starts the standalone program on a virtual display, lets it run a few seconds, asks it to quit
# (SIGINT is JUCE's quit request on Linux) and expects a clean exit, in three situations:
#   - a first start (no settings file): the input must be live, and saved as live at quit with
#     the processor's state;
#   - a settings file in which the user chose to mute the input: the choice is kept;
#   - a settings file whose audio setup names JACK, with no JACK server running (here there is
#     none): the program must still start and quit cleanly.
# JACK must be compiled in, and the program must not need the JACK library to start.
set -u
program="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
settings="$home/.config/Vantor2.settings"
failed=0

fail() { echo "FAIL ($1): $2"; failed=1; }

# The saved value of one key of the settings file, or nothing when it is absent.
saved_value() { grep -o "<VALUE name=\"$1\" val=\"[^\"]*\"" "$settings" 2>/dev/null | sed 's/.*val="\([^"]*\)"/\1/'; }

# Runs the program once with $home as its home folder; prints why it failed, if it did.
run_once() {
  HOME="$home" timeout 60 xvfb-run -a bash -c '
    "$0" >/dev/null 2>&1 &
    pid=$!
    sleep 3
    if ! kill -0 "$pid" 2>/dev/null; then echo "the program did not stay up"; exit 1; fi
    kill -INT "$pid"
    wait "$pid"
    status=$?
    if [ "$status" -ne 0 ]; then echo "the program quit with status $status"; exit 1; fi
  ' "$program"
}

write_settings() {
  mkdir -p "$home/.config"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n%s\n</PROPERTIES>\n' "$1" > "$settings"
}

# JACK is compiled in when the program carries the name of the library it opens at run time (every
# start scans all device types, so the runs below open it and ask for a server); it must not be a
# link-time dependency, or the program would not start where JACK is absent.
grep -aq 'libjack\.so\.0' "$program" || fail "JACK compiled in" "the program has no JACK device type"
if readelf -d "$program" | grep -q 'NEEDED.*libjack'; then
  fail "JACK loaded at run time" "the program is linked against libjack and would not start without it"
fi

# First start. Quitting saves the processor's state too (JUCE's own quit request on SIGINT skips
# the application's quit handler).
rm -rf "$home/.config"
if out=$(run_once); then
  [ "$(saved_value shouldMuteInput)" = "0" ] || fail "first start" "input mute saved as '$(saved_value shouldMuteInput)', expected live (0)"
  [ -n "$(saved_value filterState)" ] || fail "first start" "the processor's state was not saved at quit"
else
  fail "first start" "$out"
fi

# The user's saved choice to mute the input.
write_settings '  <VALUE name="shouldMuteInput" val="1"/>'
if out=$(run_once); then
  [ "$(saved_value shouldMuteInput)" = "1" ] || fail "saved mute" "the saved mute became '$(saved_value shouldMuteInput)'"
else
  fail "saved mute" "$out"
fi

# JACK chosen last time, no server now.
write_settings '  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>'
if ! out=$(run_once); then
  fail "JACK without a server" "$out"
fi

[ "$failed" -eq 0 ] && echo "started and quit cleanly: first start (input live, state saved), saved mute kept, JACK without a server"
exit "$failed"
