#!/usr/bin/env bash
# Runs the card-reader service, the tray program and the demo POS window in a sandbox machine root, with the
# gateway emulator as their transaction gateway unless another gateway is named, and shows their logs as they
# are written.
#   tools/sandbox-run.sh [--demo] [--gateway HOST:PORT] <build folder> <sandbox folder>
# The service program vuq and the tray program vuqtray (with its icon files) are installed in the program
# folder <sandbox>/opt/vuq with the invoke library libVuqRun64.so, which gets a Manifest signed with the
# build's development manifest key and a Release.sig signed with its development release key (a build with
# a real key needs a Manifest signed elsewhere, given as VUQ_MANIFEST=<file>). The registry tells the tray that the service runs as the user running this. The tray
# and the demo POS window vuq-demopos (from <sandbox>/opt/demopos, loading the installed library) run on the
# user's display when DISPLAY is set, otherwise on an Xvfb display with the notification area host trayer,
# both started here. The service is started by the emulated service manager with VUQ_ROOT=<sandbox>, finds
# the tray and keys its session.
# The gateway: the one given with --gateway (stored in the registry, as an installer would store it), else
# the one the registry of the sandbox holds from before, else (or when that is the emulator's) the emulator vuq-gateway on 127.0.0.1 port 17476
# (its parameters in <sandbox>/gateway.params, its output in vuq-gateway.out beside the logs), stored in the
# registry, so the service goes to it at once; the emulator is started only in that last case. The service
# fetches the gateway's keys and parameters, passes the logging settings and the hot key to the tray and
# becomes ready.
# The network: where the machine allows it, the script runs itself again in a network namespace of its own
# (its loopback alone; unshare, and for a user other than root a user namespace that maps the user onto
# itself), unless it runs in such a namespace already, so nothing the sandbox sends reaches this machine's networks, even when the gateway does not
# answer and the service looks for one by broadcast. The tray then reaches the user's display through its
# socket file /tmp/.X11-unix/X<n> (a display without one, or on another host, keeps the sandbox out of
# the namespace), or the Xvfb display started in the namespace. Where the namespace cannot be made (or the
# gateway named is on another machine, which it could not reach), the registry value LoopbackOnly keeps the
# service's discovery to the loopback adapter. The run says which.
# The logs go to <sandbox>/opt/vuq/trace: SV<yymmdd>.LOG (the service) and TR<yymmdd>.LOG (the tray), written
# every 10 s (the first lines about 20 s after the start); the tray's own output to vuqtray.out there, the
# demo POS window's to vuq-demopos.out. Ctrl-C stops the service and everything else started here.
# --demo: always on an Xvfb display of its own, and without an operator: once the service is ready the demo
# POS window plays one transaction (Pay by card, a test card swiped into the tray's input form, the token in
# the POS window), prints what the window received, writes the screenshots input-form.png and pos-window.png
# into <sandbox>/screenshots, then everything started here is stopped; the exit status is 0 when the
# transaction ran through, otherwise 1 with the step that failed.
set -euo pipefail
usage() {
  echo "usage: $0 [--demo] [--gateway HOST:PORT] <build folder> <sandbox folder>" >&2
  exit 2
}
demo=0
gatewayGiven=
arguments=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --demo) demo=1; shift ;;
    --gateway) [ $# -ge 2 ] || usage; gatewayGiven=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
build=$(realpath "$1")
root=$(realpath -m "$2")
manager=$build/tools/svcmanager
signer=$build/tools/vuqmanifest
registry=$build/tools/vuqregistry
gateway=$build/tools/vuq-gateway
demopos=$build/tools/vuq-demopos
library=$build/lib/libVuqRun64.so
trayDir=$build/tray/program
key=$build/manifest-key/private.txt
releaseKey=$build/release-key/private.txt
name=frmVuqService
program=$root/opt/vuq
posDir=$root/opt/demopos
trace=$program/trace
shots=$root/screenshots
for file in "$build/service/vuq" "$trayDir/vuqtray" "$manager" "$signer" "$registry" "$gateway" "$demopos"; do
  [ -x "$file" ] || { echo "$file is missing: build the tree first" >&2; exit 1; }
done
[ -f "$library" ] || { echo "$library is missing: build the tree first" >&2; exit 1; }
# The gateway given: a host name or IPv4 address and a port.
if [ -n "$gatewayGiven" ]; then
  if ! [[ $gatewayGiven =~ ^([A-Za-z0-9][A-Za-z0-9.-]*):([0-9]{1,5})$ ]] ||
     [ "${BASH_REMATCH[2]}" -lt 1 ] || [ "${BASH_REMATCH[2]}" -gt 65535 ]; then
    echo "--gateway wants HOST:PORT (a port from 1 to 65535), not $gatewayGiven" >&2
    exit 2
  fi
  gatewayHost=${BASH_REMATCH[1]}
  gatewayPort=$((10#${BASH_REMATCH[2]}))
fi

# The network: a namespace whose only interface is loopback (/proc/net/dev is this process's), entered here
# unless the run is in one already.
onlyLoopback() { [ "$(awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' /proc/net/dev)" = lo ]; }
why=
if ! onlyLoopback; then
  # A gateway on another machine is out of the namespace's reach.
  namedHost=${gatewayHost:-$("$registry" "$root" 'HKLM\SOFTWARE\Tarvix Corporation\Vuq' KWBAddress 2>/dev/null || true)}
  if [ -n "$namedHost" ] && ! [[ $namedHost =~ ^(127\.[0-9.]+|localhost)$ ]]; then
    why="the gateway $namedHost is not on this machine"
  fi
  if [ -z "$why" ] && [ -n "${DISPLAY:-}" ] && [ $demo -eq 0 ]; then
    if ! [[ $DISPLAY =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] || ! [ -S "/tmp/.X11-unix/X${BASH_REMATCH[2]}" ]; then
      why="the display $DISPLAY has no socket file in /tmp/.X11-unix that another network namespace could reach"
    fi
  fi
  for tool in unshare ip; do
    [ -n "$why" ] || command -v "$tool" >/dev/null || why="$tool is missing"
  done
  if [ -z "$why" ]; then
    if [ "$(id -u)" -eq 0 ]; then
      enter=(unshare --net --)
      inner=()
    else
      enter=(unshare --user --map-root-user --net --)
      inner=(unshare --user "--map-user=$(id -u)" "--map-group=$(id -g)" --)
    fi
    if "${enter[@]}" true 2>/dev/null; then
      # shellcheck disable=SC2016  # expanded by the shell inside the namespace
      exec "${enter[@]}" bash -c 'ip link set lo up && exec "$@"' bash "${inner[@]}" bash "$(realpath "$0")" \
        "${arguments[@]}"
    fi
    why="this machine does not let $(id -un) make a network namespace"
  fi
fi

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

# Where the cause of a failure is written: the service's event log (its last entry shown), its log and the
# other programs' output.
tellCause() {
  local events="$root/var/log/vuq/events/Vuq.log" log
  if [ -s "$events" ]; then
    echo "The service's last event, in its event log $events:" >&2
    tail -n 1 "$events" >&2
  else
    echo "The service's event log $events holds nothing yet" >&2
  fi
  log=$(ls -t "$trace"/SV[0-9]*.LOG 2>/dev/null | head -n 1 || true)
  echo "The service's log: ${log:-none in $trace yet (written every 10 s, where the gateway enables it)}" >&2
  echo "The tray's, the gateway's and the POS window's output: $trace/vuqtray.out, vuq-gateway.out, vuq-demopos.out" >&2
}

# The program folder must be changeable by its owner alone, as an installed one is.
mkdir -p "$program" "$trace" "$posDir"
chmod 0755 "$root" "$root/opt" "$program"
"$manager" "$root" stop "$name" 2>/dev/null || true  # one left running by an earlier run
install -m 0755 "$build/service/vuq" "$trayDir/vuqtray" "$program/"
install -m 0644 "$trayDir/Tz.ICO" "$trayDir/Vuq-4.ICO" "$trayDir/Vuq-Go.ico" "$program/"
install -m 0755 "$library" "$program/"
install -m 0755 "$demopos" "$posDir/"
# The restarter lives beside the service, which starts it after an update.
[ -x "$build/utilities/restart/VuqRestart" ] && install -m 0755 "$build/utilities/restart/VuqRestart" "$program/VuqRestart"
if [ -n "${VUQ_MANIFEST:-}" ]; then
  install -m 0644 "$VUQ_MANIFEST" "$program/Manifest"
elif [ -f "$key" ] && [ -f "$releaseKey" ]; then
  "$signer" "$key" "$releaseKey" "$program"
else
  echo "This build has the real manifest or release key: give its signed Manifest as VUQ_MANIFEST=<file>" >&2
  exit 1
fi
vuqKey='HKLM\SOFTWARE\Tarvix Corporation\Vuq'
"$registry" "$root" "$vuqKey" ServiceAccount dword "$(id -u)"
if onlyLoopback; then
  "$registry" "$root" "$vuqKey" LoopbackOnly dword 0
  echo "The sandbox runs in a network namespace with loopback alone: nothing it sends reaches this machine's networks"
else
  "$registry" "$root" "$vuqKey" LoopbackOnly dword 1
  echo "No network namespace for the sandbox ($why): the registry value LoopbackOnly keeps the service's discovery to the loopback adapter"
fi
# The sandbox has no seat of its own: its tray is this account's. Its display may be an Xvfb, which the
# service's shell wait counts only where the setting names it.
"$registry" "$root" "$vuqKey" TrayAccounts sz "$(id -u)"
# Its gateway emulator runs as this account too: a gateway on this machine counts only for the accounts named.
"$registry" "$root" "$vuqKey" GatewayAccounts sz "$(id -u)"
"$registry" "$root" "$vuqKey" ShellPrograms sz "Xorg;Xwayland;Xvfb"
# The emulator's address and port, stored as the service stores them (the port as hexadecimal text).
emulatorHost=127.0.0.1
emulatorPort=17476
if [ -n "$gatewayGiven" ]; then
  source="as given"
else
  storedHost=$("$registry" "$root" "$vuqKey" KWBAddress 2>/dev/null || true)
  storedPort=$("$registry" "$root" "$vuqKey" KWBPort 2>/dev/null || true)
  if [ -n "$storedHost" ] && [[ $storedPort =~ ^[0-9A-Fa-f]{1,8}$ ]]; then
    gatewayHost=$storedHost
    gatewayPort=$((16#$storedPort))
    source="as stored in the registry of $root"
  fi
fi
# The emulator is started where no other gateway is named.
useEmulator=0
if [ -z "${gatewayHost:-}" ] || { [ "$gatewayHost" = "$emulatorHost" ] && [ "$gatewayPort" -eq $emulatorPort ]; }; then
  useEmulator=1
  gatewayHost=$emulatorHost
  gatewayPort=$emulatorPort
else
  echo "The gateway is $gatewayHost port $gatewayPort, $source (the emulator is not started)"
fi
"$registry" "$root" "$vuqKey" KWBAddress sz "$gatewayHost"
"$registry" "$root" "$vuqKey" KWBPort sz "$(printf '%4.4x' "$gatewayPort")"
[ -f "$root/gateway.params" ] ||
  printf 'SERIALNUMBER=1001\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\nHOTKEY=F9\nHOTKEYMODIFIER=2\n' >"$root/gateway.params"

trap cleanup EXIT
trap 'exit 130' INT TERM

if [ $useEmulator -eq 1 ]; then
  setsid "$gateway" --address "$emulatorHost" --port "$emulatorPort" --params "$root/gateway.params" \
    >"$trace/vuq-gateway.out" 2>&1 &
  started+=($!)
  for _ in $(seq 100); do grep -q listening "$trace/vuq-gateway.out" && break; sleep 0.1; done
  grep -q listening "$trace/vuq-gateway.out" || { cat "$trace/vuq-gateway.out" >&2; exit 1; }
  echo "The gateway is the emulator on $emulatorHost port $emulatorPort"
fi

trayEnv=(VUQ_ROOT="$root")
if [ -n "${DISPLAY:-}" ] && [ $demo -eq 0 ]; then
  echo "The tray runs on the display $DISPLAY"
else
  # A display of this run's own: Xvfb tells the number it took, then trayer holds the notification area. It
  # listens on its abstract socket alone, which belongs to this network namespace: a display of the same
  # number elsewhere (in another namespace, on the path socket) is never this one, nor this one that.
  for tool in Xvfb trayer; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
  done
  number=$root/xvfb.display
  : >"$number"
  setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -nolisten unix 3>"$number" >/dev/null 2>&1 &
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
posProgram=("$posDir/vuq-demopos" --library "$program/libVuqRun64.so")
setsid env "${trayEnv[@]}" QT_QPA_PLATFORM=xcb "$program/vuqtray" >"$trace/vuqtray.out" 2>&1 &
started+=($!)

"$manager" "$root" register "$name" "$program/vuq"
"$manager" "$root" start "$name"
"$manager" "$root" status "$name"

if [ $demo -eq 1 ]; then
  # The service reports its state to the service manager every 2.5 s (its log may be off).
  echo "Waiting for the service to become ready"
  for _ in $(seq 180); do
    "$manager" "$root" status "$name" 2>/dev/null | grep -q "state Ready;" && break
    sleep 1
  done
  if ! "$manager" "$root" status "$name" 2>/dev/null | grep -q "state Ready;"; then
    echo "The service did not become ready within 180 s" >&2
    "$manager" "$root" status "$name" >&2 || true
    tellCause
    exit 1
  fi
  mkdir -p "$shots"
  status=0
  env "${trayEnv[@]}" QT_QPA_PLATFORM=xcb "${posProgram[@]}" --play "$shots" 2>"$trace/vuq-demopos.out" || status=$?
  if [ $status -ne 0 ]; then
    cat "$trace/vuq-demopos.out" >&2
    echo "The demo transaction failed" >&2
    tellCause
    exit 1
  fi
  echo "Screenshots: $shots/input-form.png and $shots/pos-window.png"
  exit 0
fi

setsid env "${trayEnv[@]}" QT_QPA_PLATFORM=xcb "${posProgram[@]}" >"$trace/vuq-demopos.out" 2>&1 &
started+=($!)
echo "The demo POS window runs beside the tray: Pay by card starts a transaction"
echo "Log folder: $trace (Ctrl-C stops the service, the tray, the POS window and the gateway)"
until compgen -G "$trace/SV[0-9]*.LOG" >/dev/null && compgen -G "$trace/TR[0-9]*.LOG" >/dev/null; do sleep 1; done
tail -n +1 -F "$trace"/SV[0-9]*.LOG "$trace"/TR[0-9]*.LOG || true
