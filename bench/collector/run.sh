#!/usr/bin/env bash
# bench/collector/run.sh [BUILD_DIR] [RUNS]
# Times the collector on loopback, the cases run side by side (interleaved,
# RUNS times each, medians compared):
#   1. one source against twenty sources: the sources are checked concurrently,
#      so twenty should take at most twice the time of one;
#   2. the collector auditing one source and delivering, start to exit, beside
#      curl doing the same network work (GET the source, POST the audit).
# Prints the medians and the ratios; exits 1 when twenty sources take more
# than twice the time of one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/dev}
runs=${2:-7}
collector=$build/src/collector/ORBEL-ZEVRA-Collector-FULL
server=$build/tests/collector/orbel-zevra-test-server
for f in "$collector" "$server"; do
  [ -x "$f" ] || { echo "missing $f: build orbel-zevra-collector and orbel-zevra-test-server" >&2; exit 2; }
done
command -v curl >/dev/null || { echo "curl is not installed (scripts/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

bash "$here/../../tests/collector/make-test-pki.sh" "$work/pki"
start_server() { # start_server NAME: an https test server whose port is in $work/NAME.port
  "$server" --tls "$work/pki/good.pem" "$work/pki/good.key" >"$work/$1.port" &
  pids+=($!)
  until [ -s "$work/$1.port" ]; do sleep 0.05; done
}
start_server source
start_server ingest
source_port=$(head -n1 "$work/source.port")
ingest_port=$(head -n1 "$work/ingest.port")
endpoint="https://127.0.0.1:$ingest_port/wp-json/orbel-zevra/v1/audits"

config() { # config N FILE
  {
    printf '{"ingest":{"endpoint":"%s","token_env":"ORBEL_ZEVRA_COLLECTOR_TOKEN"},"sources":[' "$endpoint"
    for i in $(seq 1 "$1"); do
      [ "$i" -gt 1 ] && printf ','
      printf '{"source_type":"bimcloud_local","client_code":"BEN","client_name":"BEN","instance_code":"S%d",' "$i"
      printf '"url":"https://127.0.0.1","port":%d,"username":"svc","password_env":"P","expected_cadence_hours":24}' "$source_port"
    done
    printf ']}'
  } >"$2"
}
config 1 "$work/one.json"
config 20 "$work/twenty.json"
printf '{"bench":true}' >"$work/audit.json"

export ORBEL_ZEVRA_COLLECTOR_TOKEN=bench-token
now() { date +%s%N; }
run_collector() {
  "$collector" "$1" --ca-file "$work/pki/ca.pem" --spool-dir "$work/spool" --parallel 20 >/dev/null ||
    { echo "collector failed on $1" >&2; exit 1; }
}
run_curl() {
  curl -s --cacert "$work/pki/ca.pem" -o /dev/null "https://127.0.0.1:$source_port/" \
    --next -s --cacert "$work/pki/ca.pem" -o /dev/null -H "Content-Type: application/json" \
    --data-binary @"$work/audit.json" "$endpoint"
}

declare -a t_one t_twenty t_curl
run_collector "$work/one.json" # warm-up: caches, page cache
for _ in $(seq 1 "$runs"); do
  a=$(now); run_collector "$work/one.json"; b=$(now); t_one+=($(((b - a) / 1000)))
  a=$(now); run_collector "$work/twenty.json"; b=$(now); t_twenty+=($(((b - a) / 1000)))
  a=$(now); run_curl; b=$(now); t_curl+=($(((b - a) / 1000)))
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
one=$(median "${t_one[@]}")
twenty=$(median "${t_twenty[@]}")
curl_us=$(median "${t_curl[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

printf 'runs each: %d (medians, start to exit)\n' "$runs"
printf '  collector,  1 source : %8.1f ms\n' "$(awk -v t="$one" 'BEGIN{print t/1000}')"
printf '  collector, 20 sources: %8.1f ms   ratio to 1 source: %s (limit 2.00)\n' \
  "$(awk -v t="$twenty" 'BEGIN{print t/1000}')" "$(ratio "$twenty" "$one")"
printf '  curl, GET + POST     : %8.1f ms   collector 1 source / curl: %s\n' \
  "$(awk -v t="$curl_us" 'BEGIN{print t/1000}')" "$(ratio "$one" "$curl_us")"
awk -v a="$twenty" -v b="$one" 'BEGIN {exit !(a <= 2 * b)}' || { echo "FAIL: 20 sources took more than twice one" >&2; exit 1; }
