#!/usr/bin/env bash
# bench/status.sh [BUILD_DIR] [RUNS]
# Times `orbel-zevra --status` (text and --json) of a build folder (BUILD_DIR, a
# build with the tests: its orbel-zevra honours ORBEL_ZEVRA_ROOT; default
# build/bench, the bench preset's: cmake --preset bench && cmake --build
# --preset bench; build/dev when that has no orbel-zevra) on a stand-in machine that the real schedule helper set up
# (cron entry, machine-wide configuration, launcher, System keychain items), with
# a run record and three spooled audits, as a normal user (nobody, through
# setpriv, when run as root). Beside it, side by side (interleaved, RUNS times
# each, default 15, medians compared): the baseline, the same program refused at
# once for an unknown option (`--status --bench-baseline`: loading the program and
# its libraries, no work), and `orbel-zevra --status` on this machine itself (no
# stand-in: the /proc scan for a cron daemon and, where systemd runs, systemctl).
#
# Prints each median in milliseconds and its ratio to the baseline.
# Exit status: 0; 1 when a status took a second or more (its median); 2 when
# something the bench needs is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-}
if [ -z "$build" ]; then
  build=$here/../build/bench
  [ -x "$build/src/app/orbel-zevra" ] || build=$here/../build/dev
fi
build=$(cd "$build" && pwd)
runs=${2:-15}
app=$build/src/app/orbel-zevra
helper=$build/product/scripts/orbel-zevra-collector-full-schedule-apply.template
config_tool=$build/src/config/tool/orbel-zevra-config
security=$build/src/helpers/security/security
for f in "$app" "$helper" "$config_tool" "$security"; do
  [ -e "$f" ] || { echo "missing $f (build orbel-zevra, orbel-zevra-config and the security stand-in)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/var/run" "$work/home"
sed 's/^ORBEL_ZEVRA_TEST_HOOKS=off$/ORBEL_ZEVRA_TEST_HOOKS=on/' "$helper" >"$work/helper"
secrets=$(mktemp -d "$work/secrets.XXXXXX")
printf 'bench-password' >"$secrets/pass"
printf 'bench-token-0123456789' >"$secrets/token"
chmod 600 "$secrets/pass" "$secrets/token"
sources=$(printf 'bimcloud_local|HQ|https://bimcloud.example.com|28000' | base64 -w0)
ORBEL_ZEVRA_ROOT=$root ORBEL_ZEVRA_SCHEDULER=cron ORBEL_ZEVRA_CONFIG_TOOL=$config_tool \
  ORBEL_ZEVRA_SECURITY_TOOL=$security PKEXEC_UID='' SUDO_UID='' \
  bash "$work/helper" --hour 9 --minute 30 --interval-hours 24 --bimcloud-user svc \
  --bimcloud-pass-file "$secrets/pass" --client-code ACME --sources-b64 "$sources" \
  --collector-token-file "$secrets/token" \
  --ingest-endpoint https://portal.orbel.example/wp-json/orbel-zevra/v1/audits >/dev/null
# The collector where this build's paths put it, named by the status itself.
collector=$(ORBEL_ZEVRA_ROOT=$root "$app" --status --json |
  sed -n 's/.*"text": "The collector \(.*\) is missing.*/\1/p' || true)
[ -z "$collector" ] || { mkdir -p "$(dirname "$collector")" && printf '#!/bin/sh\n' >"$collector" && chmod 755 "$collector"; }
mkdir -p "$root/var/lib/orbel-zevra-collector" "$root/var/spool/orbel-zevra"
printf '{"record_version":1,"started":"%s","ended":"%s","exit_status":0,"meaning":"delivered","delivery":"delivered","audit_id":"a1","sources":{"ok":1}}\n' \
  "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
  >"$root/var/lib/orbel-zevra-collector/last-run.json"
for n in 1 2 3; do printf '{}' >"$root/var/spool/orbel-zevra/audit-2026121${n}T093000000Z-1-$n.json"; done

as_user=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod -R a+rX "$work"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
machine=(env -u DISPLAY -u WAYLAND_DISPLAY ORBEL_ZEVRA_ROOT="$root" HOME="$work/home")

ms_of() { # prints the wall time of one run of the command, in ms
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  echo "$(((${end/./} - ${start/./}) / 1000))"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The answer measured: the machine as set up, three audits waiting (exit status 7).
answer=$("${as_user[@]}" "${machine[@]}" "$app" --status) && code=0 || code=$?
if [ "$code" != 7 ]; then
  printf 'the stand-in machine is not as set up (exit status %s):\n%s\n' "$code" "$answer" >&2
  exit 2
fi

: >"$work/base" >"$work/text" >"$work/json" >"$work/here"
for ((i = 0; i < runs; i++)); do
  ms_of "${as_user[@]}" "${machine[@]}" "$app" --status --bench-baseline >>"$work/base"
  ms_of "${as_user[@]}" "${machine[@]}" "$app" --status >>"$work/text"
  ms_of "${as_user[@]}" "${machine[@]}" "$app" --status --json >>"$work/json"
  ms_of "${as_user[@]}" env -u ORBEL_ZEVRA_ROOT -u DISPLAY "$app" --status >>"$work/here"
done
base=$(median <"$work/base")
[ "$base" -gt 0 ] || base=1
status=0
printf '%-44s %8s %8s\n' "orbel-zevra, $runs runs each (median)" ms ratio
printf '%-44s %8d %8s\n' "baseline: start and refuse an option" "$base" 1.00
for kind in text json here; do
  case $kind in
  text) label="--status, set-up stand-in machine" ;;
  json) label="--status --json, set-up stand-in machine" ;;
  here) label="--status, this machine" ;;
  esac
  m=$(median <"$work/$kind")
  printf '%-44s %8d %8s\n' "$label" "$m" "$(awk -v a="$m" -v b="$base" 'BEGIN {printf "%.2f", a / b}')"
  [ "$m" -lt 1000 ] || status=1
done
[ ${#as_user[@]} -eq 0 ] || echo "(run as nobody)"
printf '\nThe answer on the stand-in machine:\n%s\n' "$answer"
exit $status
