#!/usr/bin/env bash
# bench/collector/manager.sh [--collector PATH] [BUILD_DIR] [RUNS]
# Times the manager API sign-in and audit of local sources against the fake
# manager of a build folder (BUILD_DIR, default build/bench, the bench preset's:
# cmake --preset bench && cmake --build --preset bench; build/dev when that has
# no fake manager; build orbel-zevra-collector and orbel-zevra-test-manager there): 20 sources, each
# its own fake manager holding 10,000 resources (10 pages of 1000) and 4 server
# modules, over https with a throwaway authority (tests/collector/make-test-pki.sh).
#
# Side by side, RUNS times each (default 1), medians printed:
#   outside   the outside checks alone (the password variable holds "-")
#   signed-in the same sources signed in to and audited
#   signed-in 1k / 100k  the signed-in run with 1,000 and 100,000 resources per
#             source: the peak memory should not grow with the resource count
#             (the inventory is counted, not kept)
# Each line: wall time (ms), the collector's own CPU time (user + system, ms;
# on a small machine the 20 fakes' work dominates the wall time) and peak
# resident memory (KiB, GNU time's %M).
# Every run is --dry-run (nothing is delivered) and limited to 300 s.
#
# Exit status: 0; 1 when a run failed or a source was not audited ok; 2 when
# something the bench needs is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
collector=''
positional=()
while [ $# -gt 0 ]; do
  case $1 in
  --collector) collector=$2; shift 2 ;;
  -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
  -*) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  *) positional+=("$1"); shift ;;
  esac
done
build=${positional[0]:-}
if [ -z "$build" ]; then
  build=$here/../../build/bench
  [ -x "$build/tests/collector/manager/orbel-zevra-test-manager" ] || build=$here/../../build/dev
fi
runs=${positional[1]:-1}
collector=${collector:-$build/src/collector/ORBEL-ZEVRA-Collector-FULL}
manager=$build/tests/collector/manager/orbel-zevra-test-manager
[ -x "$collector" ] || { echo "missing $collector: build orbel-zevra-collector" >&2; exit 2; }
[ -x "$manager" ] || { echo "missing $manager: build orbel-zevra-test-manager" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed (package time)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
bash "$here/../../tests/collector/make-test-pki.sh" "$work/pki" >/dev/null

export BENCH_PASSWORD='bench pass-word'
# managers N RESOURCES: N fake managers; their ports in $work/ports-RESOURCES
managers() {
  local i count=$1 resources=$2
  printf '{"users":[{"username":"svc","password":"%s","id":"u-1","name":"Bench"}],"resources":{"project":%d},"model_servers":[' \
    "$BENCH_PASSWORD" "$((resources - 4))" >"$work/manager-$resources.json"
  for i in 1 2 3 4; do
    [ "$i" -gt 1 ] && printf ',' >>"$work/manager-$resources.json"
    printf '{"name":"Module %d","connectionUrls":["$protocol//$hostname:1"]}' "$i" >>"$work/manager-$resources.json"
  done
  printf ']}' >>"$work/manager-$resources.json"
  : >"$work/ports-$resources"
  for i in $(seq 1 "$count"); do
    "$manager" "$work/manager-$resources.json" --tls "$work/pki/good.pem" "$work/pki/good.key" >"$work/m-$resources-$i.port" &
    pids+=($!)
    until [ -s "$work/m-$resources-$i.port" ]; do sleep 0.05; done
    head -n1 "$work/m-$resources-$i.port" >>"$work/ports-$resources"
  done
}
config() { # config RESOURCES FILE
  local i=0 port
  {
    printf '{"ingest":{"endpoint":"https://127.0.0.1:1/audits","token_env":"T"},"sources":['
    while read -r port; do
      i=$((i + 1))
      [ "$i" -gt 1 ] && printf ','
      printf '{"source_type":"bimcloud_local","client_code":"BEN","client_name":"BEN","instance_code":"S%d",' "$i"
      printf '"url":"https://localhost","port":%d,"username":"svc","password_env":"BENCH_VAR","expected_cadence_hours":24}' "$port"
    done <"$work/ports-$1"
    printf ']}'
  } >"$2"
}
for r in 1000 10000 100000; do
  managers 20 "$r"
  config "$r" "$work/config-$r.json"
done

failed=0
# measure NAME RESOURCES PASSWORD: one run; prints "ms kib"
measure() {
  local status=0 a b
  a=$(date +%s%N)
  BENCH_VAR=$3 /usr/bin/time -f '%M %U %S' -o "$work/$1.rss" timeout -k 5 300 "$collector" "$work/config-$2.json" \
    --ca-file "$work/pki/ca.pem" --dry-run --parallel 20 >"$work/$1.out" 2>&1 || status=$?
  b=$(date +%s%N)
  if [ "$status" != 0 ] || ! grep -q '^Audited 20 sources: 20 ok\.' "$work/$1.out"; then
    echo "$1: the run failed (exit $status):" >&2
    tail -n 5 "$work/$1.out" >&2
    failed=1
  fi
  read -r rss user sys <"$work/$1.rss"
  echo "$(((b - a) / 1000000)) $rss $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }')"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A ms kib cpu
cases=("outside 10000 -" "signed-in 10000 $BENCH_PASSWORD" "signed-in-1k 1000 $BENCH_PASSWORD" "signed-in-100k 100000 $BENCH_PASSWORD")
for run in $(seq 1 "$runs"); do
  for c in "${cases[@]}"; do
    read -r name resources password <<<"$c"
    [ "$password" = "-" ] || password=$BENCH_PASSWORD
    read -r t m c < <(measure "$name-$run" "$resources" "$password")
    ms[$name]+="$t "
    kib[$name]+="$m "
    cpu[$name]+="$c "
  done
done
echo "20 sources, 20 fake managers over https, --parallel 20, $runs runs each (medians):"
for c in "${cases[@]}"; do
  read -r name resources _ <<<"$c"
  printf '  %-15s %6d resources/source  %6d ms  %6d ms CPU  %7d KiB peak RSS\n' "$name" "$resources" \
    "$(tr ' ' '\n' <<<"${ms[$name]}" | grep . | median)" "$(tr ' ' '\n' <<<"${cpu[$name]}" | grep . | median)" \
    "$(tr ' ' '\n' <<<"${kib[$name]}" | grep . | median)"
done
exit "$failed"
