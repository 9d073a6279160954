#!/bin/sh
# Runs a test program with HOME and the XDG folders in a fresh folder of its own, removed afterwards:
# suites running side by side never see each other's preferences, and no test touches the real home.
# ALSA reads only a configuration of the suite's own, whose default device takes what it plays no faster
# than real time (tests/journey/pacer.py) and captures silence: no test opens the machine's sound card
# or the system's ALSA plugins (PortAudio opens every device it lists while it probes). Tests that need other devices write their
# own configuration and point ALSA_CONFIG_PATH at it. The sequencer stays the system's (MIDI ports).
# No suite reaches a JACK server it did not start: the default server is one of the suite's own name that
# never runs (a server beside the tests, another run's or the user's, may end at any moment, and the
# program's clients on it with it). Tests that need a server start their own and name it themselves.
home=$(mktemp -d "${TMPDIR:-/tmp}/nuvio-home.XXXXXX") || exit 1
pacer=$(cd "$(dirname "$0")" && pwd)/journey/pacer.py
cat > "$home/asound.conf" <<CONF
pcm.default { type asym
  capture.pcm { type file slave.pcm { type null } file "/dev/null" infile "/dev/zero" format "raw" }
  playback.pcm { type file slave.pcm { type null } format "raw"
    file "|/usr/bin/python3 $pacer /dev/null 352800" } }
seq.default { type hw }
seq.hw { type hw }
CONF
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
  ALSA_CONFIG_PATH=$home/asound.conf JACK_DEFAULT_SERVER="nuvio-none-$(basename "$home")" JACK_NO_START_SERVER=1 \
  "$@"
status=$?
rm -rf "$home"
exit $status
