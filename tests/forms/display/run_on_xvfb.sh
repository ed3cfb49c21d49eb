#!/bin/sh
# Runs a test program on an X server of its own (a virtual frame buffer) when xvfb-run is installed.
# Without it the program runs with no display at all, never on the desktop of whoever runs the tests:
# its tests then skip, or fail under CI=true.
#
# The X keyboard library that the toolkit loads copies exact-length names with strndup, which
# AddressSanitizer's strict string checks read past; those checks are turned off for this program alone.
# The session-bus library's buffer that lives as long as the process is not reported as a leak.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS LSAN_OPTIONS
if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
fi
unset DISPLAY
exec "$@"
