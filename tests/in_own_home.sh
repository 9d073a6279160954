#!/bin/sh
# Runs a test program with HOME and the XDG folders in a fresh folder of its own, removed afterwards:
# suites running side by side never see each other's preferences, and no test touches the real home.
home=$(mktemp -d "${TMPDIR:-/tmp}/nuvio-home.XXXXXX") || exit 1
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache "$@"
status=$?
rm -rf "$home"
exit $status
