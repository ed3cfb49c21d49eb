#!/usr/bin/env bash
# The administrator's road on a real systemd workstation: the suite's Debian package, built from the given
# tree and checked by lintian, installed with apt in a booted Debian 12 container (systemd-nspawn, loopback
# only), then its first start, an operator session on Xvfb with the tray and a whole transaction, an upgrade
# under the running tray, a second service beside the unit, a disable across an upgrade, a failed Manifest,
# removal and purge.
#   tests/system/run.sh <build tree> <work folder>
#   tests/system/run.sh --image <work folder>     makes the container image only (scripts/test.sh, early)
# The container's root is made by mmdebstrap from Debian's archive with every package the road needs (the
# list in tests/system/packages, which holds the package's own dependencies too: the install step names any
# that is missing), and kept as <work>/bookworm.tar with its package list beside it: it is made again only
# when that list changes. Each run unpacks it afresh,
# boots it, and stops and removes it at the end, whatever happened. Each step is bounded in time and says
# what failed; exits 0 when every step held, 1 on the first that did not, 77 (skipped) where no container
# can be made or booted here, which under CI=true is a failure instead. VUQ_SYSTEM_KEEP_GOING=1 goes on
# after a failed step, to show every step's outcome (the exit status is 1 all the same).
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 <build tree>|--image <work folder>" >&2; exit 2; }
imageOnly=0
build=
if [ "$1" = --image ]; then imageOnly=1; else build=$(realpath "$1"); fi
work=$(realpath -m "$2")
here=$(dirname "$(realpath "$0")")
image=$work/bookworm.tar
imageList=$work/bookworm.list
root=$work/root
logs=$work/logs
unit=frmVuqService
key='HKLM\SOFTWARE\Tarvix Corporation\Vuq'
operator=clerk
operatorUid=1000
display=:0
gatewayPort=17476

skipOrFail() { # why
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 (required under CI=true)" >&2
    exit 1
  fi
  echo "Skipped: $1"
  exit 77
}

# ---- the container

nspawnPid=
init=
pidFile=$work/nspawn.pid

# Stops the container: nspawn powers it off on SIGTERM; one that does not end within 30 s is killed.
stopContainer() {
  if [ -n "$nspawnPid" ] && kill -0 "$nspawnPid" 2>/dev/null; then
    kill -TERM "$nspawnPid" 2>/dev/null
    for _ in $(seq 150); do kill -0 "$nspawnPid" 2>/dev/null || break; sleep 0.2; done
    if kill -0 "$nspawnPid" 2>/dev/null; then
      echo "The container did not power off within 30 s: killed"
      [ -z "$init" ] || kill -KILL "$init" 2>/dev/null
      kill -KILL "$nspawnPid" 2>/dev/null
    fi
    wait "$nspawnPid" 2>/dev/null
  fi
  nspawnPid=
  rm -f "$pidFile"
}
# The container's root is a file system in memory of its own: unpacked and dropped in moments.
dropRoot() {
  if mountpoint -q "$root"; then
    umount "$root" || umount -l "$root"
  fi
  rm -rf "$root"
}
cleanup() {
  stopContainer
  dropRoot
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# A container left by an earlier run that was killed: its nspawn is stopped before its root is made anew.
leftover() {
  local pid
  pid=$(cat "$pidFile" 2>/dev/null) || return 0
  if [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "-D $root"; then
    nspawnPid=$pid
    stopContainer
  fi
  rm -f "$pidFile"
}

# Runs a command inside the container as root, with a clean environment, for at most the given seconds.
inside() { # seconds, command...
  local seconds=$1
  shift
  timeout -k 5 $((seconds + 10)) nsenter -t "$init" -m -u -i -n -p -r -w -- /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive timeout -k 5 "$seconds" "$@"
}
# The same as the operator, in the operator's display session.
asOperator() { # seconds, command...
  local seconds=$1
  shift
  inside "$seconds" setpriv --reuid=$operatorUid --regid=$operatorUid --init-groups env HOME=/home/$operator \
    USER=$operator LOGNAME=$operator DISPLAY=$display XDG_RUNTIME_DIR=/run/user/$operatorUid \
    QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS= "$@"
}

# Waits until the check holds, polling twice a second, for at most the given seconds.
waitFor() { # seconds, check...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}

containerInit() {
  init=$(pgrep -P "$nspawnPid" -x systemd | head -n 1)
  [ -n "$init" ]
}
systemRunning() {
  local state
  state=$(inside 10 systemctl is-system-running 2>/dev/null)
  [ "$state" = running ] || [ "$state" = degraded ]
}

# ---- what a step reports

step=
fail() { # why
  echo "FAILED at \"$step\": $1" >&2
  if [ -n "$init" ]; then
    echo "--- the unit's status and its journal:" >&2
    inside 20 systemctl status --no-pager --lines=0 $unit >&2 2>&1
    inside 20 journalctl -b --no-pager -o short-monotonic -u $unit -t Vuq -n 60 >&2 2>&1
  fi
  if [ -n "${VUQ_SYSTEM_KEEP_GOING:-}" ]; then
    failures+=("$step")
    return 1
  fi
  exit 1
}
failures=()
run() { # name, function
  step=$1
  local start=$SECONDS
  echo "=== $step"
  local before=${#failures[@]}
  "$2" || [ ${#failures[@]} -gt "$before" ] || fail "(the step's checks ended early)"
  if [ ${#failures[@]} -gt "$before" ]; then
    echo "--- $step: FAILED ($((SECONDS - start)) s)"
  else
    echo "--- $step: held ($((SECONDS - start)) s)"
  fi
}
# Runs a command inside the container, its output into the step's log; on failure shows the log and fails.
must() { # seconds, command...
  local log
  log=$logs/$(printf '%s' "$step" | tr -c 'A-Za-z0-9' -).log
  if ! inside "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "$(printf '%q ' "${@:2}")failed or did not end within $1 s"
  fi
}

# ---- the unit as systemd and the journal tell it

property() { inside 10 systemctl show -p "$1" --value $unit 2>/dev/null; }
ready() { property StatusText | grep -q "state Ready"; }
journal() { inside 20 journalctl -b --no-pager -o cat -u $unit -t Vuq 2>/dev/null; }
journalSays() { journal | grep -qE -- "$1"; }
# The process of the installed tray program, and whether it still runs the installed file (no "(deleted)").
trayPid() { inside 10 pgrep -u $operatorUid -x vuqtray | head -n 1; }
trayCurrent() {
  local pid
  pid=$(trayPid)
  [ -n "$pid" ] && [ "$(inside 10 readlink /proc/"$pid"/exe)" = /opt/vuq/vuqtray ]
}
# Whether the running tray holds an established connection (the service's link to it).
trayLinked() {
  local pid
  pid=$(trayPid)
  [ -n "$pid" ] && inside 10 sh -c 'for i in $(ls -l /proc/'"$pid"'/fd 2>/dev/null | sed -n "s/.*socket:\[\([0-9]*\)\]$/\1/p"); do
      awk -v i="$i" '"'"'$4 == "01" && $10 == i { f = 1 } END { exit !f }'"'"' /proc/net/tcp && exit 0
    done; exit 1'
}
# The process id of each line the tray programs wrote into the journal.
trayLines() { inside 20 journalctl -b --no-pager -o verbose -t vuqtray | sed -n 's/^ *_PID=//p'; }
registry() { # name, type, value
  must 20 /opt/vuq/vuqregistry / "$key" "$@"
}

# ---- the packages

deb=
# The package as the README builds it, and two later versions of it (the same files, a higher version) for
# the upgrades: dpkg replaces every file of the package either way.
buildPackages() {
  local packages=$work/packages
  rm -rf "$packages"
  mkdir -p "$packages"
  if ! (cd "$packages" && timeout 600 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$packages") \
      >"$logs/cpack.log" 2>&1; then
    tail -n 40 "$logs/cpack.log" >&2
    return 1
  fi
  deb=$(ls "$packages"/vuq_*_amd64.deb) || return 1
  version=$(dpkg-deb -f "$deb" Version)
  local n unpacked
  for n in 1 2; do
    unpacked=$packages/upgrade$n
    dpkg-deb -R "$deb" "$unpacked" || return 1
    sed -i "s/^Version: .*/Version: $version+upgrade$n/" "$unpacked/DEBIAN/control"
    dpkg-deb -b "$unpacked" "$packages/vuq_${version}+upgrade${n}_amd64.deb" >/dev/null || return 1
    rm -rf "$unpacked"
  done
}

# Debian's rules on the package as it ships: lintian finds no error or warning but the program folder under
# /opt, which is where the suite lives on every workstation, and every program is built with the
# distribution's hardening (the checking trees, unoptimised, cannot carry _FORTIFY_SOURCE's checks).
checkRules() {
  local findings tags
  findings=$(timeout 600 lintian --display-info --suppress-tags dir-or-file-in-opt --fail-on none "$deb" 2>&1)
  tags=$(printf '%s\n' "$findings" | grep -E '^[EW]: | hardening-' || true)
  [ -z "$tags" ] || { printf '%s\n' "$findings" >&2; fail "lintian: $tags"; }
}

# The image's packages: the list beside this script, one a line, sorted.
imagePackages() { grep -v '^#' "$here/packages" | grep . | sort -u; }
makeImage() {
  local list
  list=$(imagePackages)
  if [ -f "$image" ] && [ "$(cat "$imageList" 2>/dev/null)" = "$list" ]; then
    echo "The container image $image is up to date"
    return 0
  fi
  mkdir -p "$work"
  rm -f "$image" "$imageList"
  echo "Making the container image $image (Debian 12 with: $(echo $list))"
  local start=$SECONDS
  if ! timeout 1200 mmdebstrap --variant=minbase --include="$(echo $list | tr ' ' ,)" bookworm \
      "$work/bookworm-new.tar" >"$work/mmdebstrap.log" 2>&1; then
    tail -n 20 "$work/mmdebstrap.log" >&2
    rm -f "$work/bookworm-new.tar"
    return 1
  fi
  mv "$work/bookworm-new.tar" "$image"
  echo "$list" >"$imageList"
  echo "The image took $((SECONDS - start)) s"
}
# The package's dependencies (the first of each set of alternatives), each installed in the container.
dependenciesThere() {
  local name missing=
  for name in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g'); do
    [ "$(inside 10 dpkg-query -W -f='${Status}' "$name" 2>/dev/null)" = "install ok installed" ] ||
      missing="$missing $name"
  done
  [ -z "$missing" ] || fail "the container lacks the package's dependencies$missing: add them to tests/system/packages"
}

# ---- the steps

# The container, booted with its own systemd as the first process, with loopback alone; the packages and
# the test's tools (the gateway emulator, the demo POS window) are copied in.
boot() {
  dropRoot
  mkdir -p "$root"
  mount -t tmpfs -o mode=0755,size=6g vuq-system "$root" || return 1
  tar -C "$root" -xf "$image" || return 1
  cp "$work"/packages/vuq_*.deb "$root/root/" || return 1
  install -m 0755 "$build/tools/vuq-gateway" "$build/tools/vuq-demopos" "$root/usr/local/bin/" || return 1
  printf 'SERIALNUMBER=1001\nLOGENABLED=1\nLOGLEVEL=3\nLOGDAYS=5\nHOTKEY=F9\nHOTKEYMODIFIER=2\n' \
    >"$root/root/gateway.params"
  local start=$SECONDS
  # (setpriv: should this script be killed, nspawn is told to power the container off.)
  setpriv --pdeathsig TERM systemd-nspawn -q -b --private-network --register=no --keep-unit -D "$root" \
    >"$logs/console.log" 2>&1 </dev/null &
  nspawnPid=$!
  echo $nspawnPid >"$pidFile"
  waitFor 30 containerInit || skipOrFail "the container does not boot here (systemd-nspawn: $(tail -n 3 "$logs/console.log"))"
  waitFor 120 systemRunning || skipOrFail "the container's systemd did not come up within 120 s ($(inside 10 systemctl is-system-running))"
  echo "Booted in $((SECONDS - start)) s: $(inside 10 systemctl is-system-running)"
}

step_install() {
  dependenciesThere
  must 300 sh -c "cd /root && apt-get install -y ./$(basename "$deb")"
  [ "$(inside 10 dpkg-query -W -f='${Status}' vuq)" = "install ok installed" ] || fail "dpkg does not list vuq as installed"
  [ "$(inside 10 systemctl is-enabled $unit)" = enabled ] || fail "the installation did not enable $unit"
  waitFor 30 eval '[ "$(property ActiveState)" = active ]' || fail "$unit is not active 30 s after the installation"
}

step_firstStart() {
  waitFor 30 journalSays "Service $unit started" || fail "the journal does not say that the service started"
  # No operator has a session yet: the journal says that the service waits for one.
  waitFor 60 journalSays "Waiting for a desktop session" || fail "the journal does not say that the service waits for an operator's desktop session"
}

# The operator's session: an account with its user service manager (kept by lingering), an Xvfb display with a notification
# area host, and the session's autostart entry run there, which gives the tray to the user manager; the
# registry names the operator's account and counts Xvfb as a display.
step_operatorSession() {
  must 30 useradd -m -u $operatorUid -s /bin/bash $operator
  registry TrayAccounts sz $operatorUid
  registry ShellPrograms sz "Xorg;Xwayland;Xvfb"
  must 30 systemd-run --unit=operator-display --uid=$operatorUid \
    Xvfb $display -screen 0 1280x800x24 -nolisten tcp
  waitFor 30 inside 10 test -S /tmp/.X11-unix/X0 || fail "the operator's Xvfb display did not start"
  must 30 systemd-run --unit=operator-trayer --uid=$operatorUid --setenv=DISPLAY=$display \
    trayer --edge top --align right --widthtype pixel --width 160 --height 32 --SetDockType false
  # (Lingering keeps the operator's user manager running as the login session of a desktop would.)
  must 60 loginctl enable-linger $operator
  waitFor 30 inside 10 test -S /run/user/$operatorUid/systemd/private || fail "the operator's user manager did not start"
  startTray
  must 60 systemctl restart $unit
}
# The tray as the session's autostart entry starts it (its Exec line, run by the session).
startTray() {
  local exec
  exec=$(inside 10 sed -n 's/^Exec=//p' /etc/xdg/autostart/vuqtray.desktop)
  [ -n "$exec" ] || fail "the autostart entry names no program"
  asOperator 30 $exec >>"$logs/session.log" 2>&1 ||
    fail "the autostart entry's $exec did not hand the tray to the user manager (or failed): $(tail -n 3 "$logs/session.log")"
  waitFor 30 eval '[ -n "$(trayPid)" ]' || fail "the tray did not start in the operator's session"
  local state
  state=$(asOperator 10 systemctl --user is-active vuqtray.service)
  [ "$state" = active ] || fail "the tray does not run as the user unit vuqtray.service (\"$state\")"
}

# No gateway is stored and none answers the discovery probe: the service, linked to the tray, asks the
# operator for the gateway's address, and the journal says that it waits for it.
step_noGateway() {
  waitFor 120 eval 'property StatusText | grep -q "state WaitTrayPromptKWB"' ||
    fail "the service did not ask the operator for the gateway within 120 s (status: $(property StatusText))"
  waitFor 30 journalSays "waiting for the operator to type the gateway's address" ||
    fail "the journal does not say that the service waits for the gateway's address"
}

# The gateway emulator on the container's loopback, stored in the registry as the README says.
step_gatewayAndReady() {
  must 30 systemd-run --unit=gateway -p StandardOutput=file:/root/gateway.out \
    vuq-gateway --address 127.0.0.1 --port $gatewayPort --params /root/gateway.params
  waitFor 10 inside 5 grep -q listening /root/gateway.out || fail "the gateway emulator did not start"
  registry KWBAddress sz 127.0.0.1
  registry KWBPort sz "$(printf %x $gatewayPort)"
  must 60 systemctl restart $unit
  waitFor 90 ready || fail "the service did not become Ready within 90 s of its restart (status: $(property StatusText))"
}

# A whole transaction: the demo POS window calls Invoke through the installed library, a swipe is typed at
# the tray's form, the gateway gets the card and its token arrives in the POS window.
step_transaction() {
  must 10 install -d -o $operator /home/$operator/shots
  local out
  out=$(asOperator 120 vuq-demopos --library /opt/vuq/libVuqRun64.so --play /home/$operator/shots 2>&1)
  echo "$out" | tail -n 5
  echo "$out" | grep -q "The POS window received: " || fail "the transaction did not bring a token into the POS window"
  inside 10 grep -q "account 411111\*\*\*\*\*\*1111" /root/gateway.out || fail "the gateway never got the card"
  # The tray, refused the service's log folder, says so once in the session's journal (when it first
  # writes its log) and writes nothing more there.
  local tray
  tray=$(trayPid)
  waitFor 60 eval '[ -n "$(trayLines | grep -x "$tray")" ]' ||
    fail "the tray did not say in the session's journal that its log folder is refused"
  local most
  most=$(trayLines | sort | uniq -c | sort -rn | awk 'NR == 1 { print $1 }')
  [ "$most" -eq 1 ] || fail "a tray wrote $most lines into the session's journal (its trace, not one line saying its log folder is refused)"
}

# An upgrade replaces the tray's program under the running tray: within 30 s the tray runs the new build and
# the service is Ready again, with no one acting.
step_upgrade() {
  local oldTray oldMain
  oldTray=$(trayPid)
  oldMain=$(property MainPID)
  must 300 sh -c "cd /root && apt-get install -y ./vuq_${version}+upgrade1_amd64.deb"
  local start=$SECONDS
  if ! waitFor 30 eval 'trayCurrent && [ "$(property MainPID)" != "$oldMain" ] && ready'; then
    fail "30 s after the upgrade: tray $(trayPid) (before $oldTray, running $(inside 10 readlink /proc/"$(trayPid)"/exe)), service $(property MainPID) (before $oldMain), status \"$(property StatusText)\""
  fi
  echo "Ready again $((SECONDS - start)) s after the upgrade; the tray is now process $(trayPid) (before $oldTray)"
}

# A tray that ends as a self-update's SHUTDOWN ends it (the process goes, no one stops its unit) runs again
# and the service is Ready again within 30 s, with no one acting.
step_trayEnds() {
  local oldTray
  oldTray=$(trayPid)
  must 10 kill -TERM "$oldTray"
  local start=$SECONDS
  if ! waitFor 30 eval 'trayCurrent && [ "$(trayPid)" != "$oldTray" ] && trayLinked && ready'; then
    fail "30 s after the tray ended: tray $(trayPid) (before $oldTray), status \"$(property StatusText)\""
  fi
  echo "Ready again $((SECONDS - start)) s after the tray ended; the tray is now process $(trayPid) (before $oldTray)"
}

# A second service beside the unit is refused: it names the holder and exits non-zero, and the unit's
# service goes on.
step_secondService() {
  local out status
  out=$(inside 20 /opt/vuq/vuq foreground 2>&1)
  status=$?
  echo "$out" | tail -n 3
  [ $status -ne 124 ] && [ $status -ne 137 ] || fail "a second service started beside the unit (it ran until stopped)"
  [ $status -ne 0 ] || fail "the second service exited with 0"
  echo "$out" | grep -q "$(property MainPID)" || fail "the second service does not name the process that holds the instance"
  [ "$(property ActiveState)" = active ] && ready || fail "the unit's service did not go on beside the refused one"
}

# An administrator's disable stays across an upgrade.
step_disableAcrossUpgrade() {
  must 30 systemctl disable $unit
  must 300 sh -c "cd /root && apt-get install -y ./vuq_${version}+upgrade2_amd64.deb"
  local state
  state=$(inside 10 systemctl is-enabled $unit)
  [ "$state" = disabled ] || fail "the upgrade turned the disabled unit into \"$state\""
  must 30 systemctl enable $unit
  must 60 systemctl restart $unit
  waitFor 60 ready || fail "the service did not become Ready again after its enable (status: $(property StatusText))"
}

# A file of the program folder that differs from its signed Manifest: the unit shows failed (and is not
# started again); a reinstallation, the README's cure, brings it back.
step_failedManifest() {
  must 10 sh -c 'printf x >>/opt/vuq/Tz.ICO'
  inside 60 systemctl restart $unit
  waitFor 60 eval '[ "$(property ActiveState)" = failed ]' ||
    fail "with a failed Manifest the unit is \"$(property ActiveState)\", status \"$(property StatusText)\""
  journalSays "Manifest" || fail "the journal does not say that the Manifest failed"
  local restarts
  restarts=$(property NRestarts)
  sleep 8  # past the unit's RestartSec
  [ "$(property ActiveState)" = failed ] && [ "$(property NRestarts)" = "$restarts" ] ||
    fail "systemd started the service again after the failed Manifest"
  inside 10 systemctl --failed --no-legend | grep -q $unit || fail "systemctl --failed does not list $unit"
  must 300 sh -c "cd /root && apt-get install -y --reinstall ./vuq_${version}+upgrade2_amd64.deb"
  waitFor 60 ready || fail "the reinstallation did not bring the service back (status: $(property StatusText))"
}

# Removal stops the service and the tray and leaves no autostart entry that starts a removed program; purge
# leaves nothing of the package.
step_removeAndPurge() {
  must 300 apt-get remove -y vuq
  [ "$(inside 10 dpkg-query -W -f='${Status}' vuq)" = "deinstall ok config-files" ] || fail "dpkg does not list vuq as removed"
  inside 10 test ! -e /opt/vuq/vuq || fail "/opt/vuq/vuq is still there after the removal"
  [ "$(property ActiveState)" != active ] || fail "the service still runs after the removal"
  waitFor 20 eval '[ -z "$(trayPid)" ]' || fail "the tray still runs after the removal"
  if inside 10 test -e /etc/xdg/autostart/vuqtray.desktop; then
    inside 10 grep -q '^TryExec=/opt/vuq/vuqtray$' /etc/xdg/autostart/vuqtray.desktop ||
      fail "the autostart entry left by the removal has no TryExec and would start a removed program"
  fi
  must 300 apt-get purge -y vuq
  inside 10 dpkg-query -W vuq >/dev/null 2>&1 && [ -n "$(inside 10 dpkg-query -W -f='${Status}' vuq | grep -v not-installed)" ] &&
    fail "dpkg still knows vuq after the purge"
  local left
  left=$(inside 20 sh -c 'ls -d /opt/vuq /etc/vuq /var/log/vuq /etc/xdg/autostart/vuqtray.desktop \
    /lib/systemd/system/frmVuqService.service /etc/systemd/system/*/frmVuqService.service \
    /var/lib/systemd/deb-systemd-helper-enabled/*frmVuqService* /var/lib/systemd/deb-systemd-helper-masked/*frmVuqService* \
    /usr/lib/systemd/user/vuqtray* /etc/systemd/user/*/vuqtray* /usr/libexec/vuq \
    /var/lib/systemd/deb-systemd-user-helper-enabled/*vuqtray* 2>/dev/null')
  [ -z "$left" ] || fail "the purge left: $(echo $left)"
}

# ---- the road

for tool in mmdebstrap systemd-nspawn nsenter setpriv cpack dpkg-deb lintian; do
  command -v $tool >/dev/null || skipOrFail "$tool is missing (scripts/deps.sh installs it)"
done
[ "$(id -u)" -eq 0 ] || skipOrFail "booting a container needs root"
if [ $imageOnly -eq 1 ]; then
  trap - EXIT
  makeImage || skipOrFail "no Debian 12 container image can be made here (mmdebstrap failed: see $work/mmdebstrap.log)"
  exit 0
fi
for file in "$build/CPackConfig.cmake" "$build/tools/vuq-gateway" "$build/tools/vuq-demopos"; do
  [ -e "$file" ] || { echo "$file is missing: build the tree first" >&2; exit 1; }
done
mkdir -p "$work"
leftover
rm -rf "$logs"
mkdir -p "$logs"

step="build the package"
buildPackages || fail "cpack did not build the package"
step="lintian on the package"
checkRules
step="make the container image"
makeImage || skipOrFail "no Debian 12 container image can be made here (mmdebstrap failed: see $work/mmdebstrap.log)"
step="boot the container"
boot || fail "the container's root could not be laid out in $root"

run "install the package with apt" step_install
run "first start: no operator session, said in the journal" step_firstStart
run "an operator session with the tray" step_operatorSession
run "no gateway, said in the journal" step_noGateway
run "the gateway named: the service becomes Ready" step_gatewayAndReady
run "a transaction: the token in the POS window" step_transaction
run "an upgrade with the tray running: Ready again within 30 s" step_upgrade
run "a tray that ends runs again: Ready again within 30 s" step_trayEnds
run "a second service is refused" step_secondService
run "a disable survives an upgrade" step_disableAcrossUpgrade
run "a failed Manifest shows the unit failed" step_failedManifest
run "remove and purge" step_removeAndPurge
[ ${#failures[@]} -eq 0 ] || { printf 'FAILED: %s\n' "${failures[@]}" >&2; exit 1; }
echo "The administrator's road held."
