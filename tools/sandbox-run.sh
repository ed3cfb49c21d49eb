#!/usr/bin/env bash
# Runs the card-reader service and the tray program in a sandbox machine root, with the gateway emulator as
# their transaction gateway, and shows their logs as they are written.
#   tools/sandbox-run.sh <build folder> <sandbox folder>
# The service program vuq and the tray program vuqtray (with its icon files) are installed in the program
# folder <sandbox>/opt/vuq, which gets a Manifest signed with the build's development manifest key (a build
# with the real key needs a Manifest signed elsewhere, given as VUQ_MANIFEST=<file>). The registry tells the
# tray that the service runs as the user running this. The tray runs on the user's display when DISPLAY is
# set, otherwise on an Xvfb display with the notification area host trayer, both started here. The service
# is started by the emulated service manager with VUQ_ROOT=<sandbox>, finds the tray and keys its session.
# The gateway is the emulator vuq-gateway on 127.0.0.1 port 17476 (its parameters in <sandbox>/gateway.params,
# its output in vuq-gateway.out beside the logs), stored in the registry as an installer would store it, so
# the service goes to it at once and never broadcasts on this machine's networks; it fetches the gateway's
# keys and parameters, passes the logging settings and the hot key to the tray and becomes ready.
# The logs go to <sandbox>/opt/vuq/trace: SV<yymmdd>.LOG (the service) and TR<yymmdd>.LOG (the tray), written
# every 10 s (the first lines about 20 s after the start); the tray's own output to vuqtray.out there.
# Ctrl-C stops the service and everything else started here.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <build folder> <sandbox folder>" >&2; exit 2; }
build=$(realpath "$1")
root=$(realpath -m "$2")
manager=$build/tools/svcmanager
signer=$build/tools/vuqmanifest
registry=$build/tools/vuqregistry
gateway=$build/tools/vuq-gateway
trayDir=$build/tray/program
key=$build/manifest-key/private.txt
name=frmVuqService
program=$root/opt/vuq
trace=$program/trace
for file in "$build/service/vuq" "$trayDir/vuqtray" "$manager" "$signer" "$registry" "$gateway"; do
  [ -x "$file" ] || { echo "$file is missing: build the tree first" >&2; exit 1; }
done

# What this run started, ended in the reverse order when it ends. Each runs in a session of its own, so a
# Ctrl-C at the terminal reaches this script alone and the tray ends before its display does.
started=()
cleanup() {
  "$manager" "$root" stop "$name" || true
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null && wait "${started[i]}" 2>/dev/null || true
  done
}

# The program folder must be changeable by its owner alone, as an installed one is.
mkdir -p "$program" "$trace"
chmod 0755 "$root" "$root/opt" "$program"
"$manager" "$root" stop "$name" 2>/dev/null || true  # one left running by an earlier run
install -m 0755 "$build/service/vuq" "$trayDir/vuqtray" "$program/"
install -m 0644 "$trayDir/Tz.ICO" "$trayDir/Vuq-4.ICO" "$trayDir/Vuq-Go.ico" "$program/"
# The restarter lives beside the service, which starts it after an update.
[ -x "$build/utilities/restart/VuqRestart" ] && install -m 0755 "$build/utilities/restart/VuqRestart" "$program/VuqRestart"
if [ -n "${VUQ_MANIFEST:-}" ]; then
  install -m 0644 "$VUQ_MANIFEST" "$program/Manifest"
elif [ -f "$key" ]; then
  "$signer" "$key" "$program"
else
  echo "This build has the real manifest key: give its signed Manifest as VUQ_MANIFEST=<file>" >&2
  exit 1
fi
vuqKey='HKLM\SOFTWARE\Tarvix Corporation\Vuq'
"$registry" "$root" "$vuqKey" ServiceAccount dword "$(id -u)"
"$registry" "$root" "$vuqKey" KWBAddress sz 127.0.0.1
"$registry" "$root" "$vuqKey" KWBPort sz 4444  # 17476, as hexadecimal text
[ -f "$root/gateway.params" ] ||
  printf 'SERIALNUMBER=1001\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\nHOTKEY=F9\nHOTKEYMODIFIER=2\n' >"$root/gateway.params"

trap cleanup EXIT
trap 'exit 130' INT TERM

setsid "$gateway" --address 127.0.0.1 --port 17476 --params "$root/gateway.params" >"$trace/vuq-gateway.out" 2>&1 &
started+=($!)
for _ in $(seq 100); do grep -q listening "$trace/vuq-gateway.out" && break; sleep 0.1; done
grep -q listening "$trace/vuq-gateway.out" || { cat "$trace/vuq-gateway.out" >&2; exit 1; }

trayEnv=(VUQ_ROOT="$root")
if [ -n "${DISPLAY:-}" ]; then
  echo "The tray runs on the display $DISPLAY"
else
  # A display of this run's own: Xvfb tells the number it took, then trayer holds the notification area.
  for tool in Xvfb trayer; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
  done
  number=$root/xvfb.display
  : >"$number"
  setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 100); do grep -q . "$number" && break; sleep 0.1; done
  grep -q . "$number" || { echo "Xvfb did not start" >&2; exit 1; }
  display=:$(head -n 1 "$number")
  DISPLAY=$display setsid trayer --edge top --align right --widthtype pixel --width 160 --height 32 \
    --transparent false --tint 0x404040 --SetDockType false >/dev/null 2>&1 &
  started+=($!)
  sleep 1
  echo "The tray runs on the display $display (Xvfb, started here)"
  # Its icon docks by the X11 protocol there, not through the user's desktop bus.
  trayEnv+=(DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS=)
fi
setsid env "${trayEnv[@]}" QT_QPA_PLATFORM=xcb "$program/vuqtray" >"$trace/vuqtray.out" 2>&1 &
started+=($!)

"$manager" "$root" register "$name" "$program/vuq"
"$manager" "$root" start "$name"
"$manager" "$root" status "$name"

echo "Log folder: $trace (Ctrl-C stops the service, the tray and the gateway)"
until compgen -G "$trace/SV[0-9]*.LOG" >/dev/null && compgen -G "$trace/TR[0-9]*.LOG" >/dev/null; do sleep 1; done
tail -n +1 -F "$trace"/SV[0-9]*.LOG "$trace"/TR[0-9]*.LOG || true
