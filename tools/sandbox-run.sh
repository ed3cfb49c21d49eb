#!/usr/bin/env bash
# Runs the card-reader service in a sandbox machine root and shows its log as it is written.
#   tools/sandbox-run.sh <build folder> <sandbox folder>
# The service program is installed as <sandbox>/opt/vuq/vuq, the program folder gets a Manifest signed
# with the build's development manifest key (a build with the real key needs a Manifest signed elsewhere,
# given as VUQ_MANIFEST=<file>), and the service is started by the emulated service manager with
# VUQ_ROOT=<sandbox>; its log goes to <sandbox>/opt/vuq/trace/SV<yymmdd>.LOG, written every 10 s (the
# first lines about 20 s after the start).
# Ctrl-C stops the service.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <build folder> <sandbox folder>" >&2; exit 2; }
build=$(realpath "$1")
root=$(realpath -m "$2")
manager=$build/tools/svcmanager
signer=$build/tools/vuqmanifest
key=$build/manifest-key/private.txt
name=frmVuqService
for program in "$build/service/vuq" "$manager" "$signer"; do
  [ -x "$program" ] || { echo "$program is missing: build the tree first" >&2; exit 1; }
done

# The program folder must be changeable by its owner alone, as an installed one is.
mkdir -p "$root/opt/vuq"
chmod 0755 "$root" "$root/opt" "$root/opt/vuq"
"$manager" "$root" stop "$name" 2>/dev/null || true  # one left running by an earlier run
install -m 0755 "$build/service/vuq" "$root/opt/vuq/vuq"
if [ -n "${VUQ_MANIFEST:-}" ]; then
  install -m 0644 "$VUQ_MANIFEST" "$root/opt/vuq/Manifest"
elif [ -f "$key" ]; then
  "$signer" "$key" "$root/opt/vuq"
else
  echo "This build has the real manifest key: give its signed Manifest as VUQ_MANIFEST=<file>" >&2
  exit 1
fi
"$manager" "$root" register "$name" "$root/opt/vuq/vuq"
"$manager" "$root" start "$name"
trap '"$manager" "$root" stop "$name"' EXIT
trap 'exit 130' INT TERM
"$manager" "$root" status "$name"

trace=$root/opt/vuq/trace
echo "Log folder: $trace (Ctrl-C stops the service)"
until compgen -G "$trace/SV[0-9]*.LOG" >/dev/null; do sleep 1; done
tail -n +1 -F "$trace"/SV[0-9]*.LOG || true
