#!/usr/bin/env bash
# bench/collector/run.sh [--collector PATH] [BUILD_DIR] [RUNS]
# Times the collector on loopback against the test server of a build folder
# (BUILD_DIR, default build/bench, the bench preset's: cmake --preset bench &&
# cmake --build --preset bench; build/dev when that has no test server), with a
# throwaway certificate authority made by tests/collector/make-test-pki.sh.
#
# The collector measured: --collector PATH; else the build folder's
# (BUILD_DIR/src/collector/ORBEL-ZEVRA-Collector-FULL); else the installed one
# (/usr/libexec/orbel-zevra/ORBEL-ZEVRA-Collector-FULL, from the Debian package).
#
# The cases, the first three side by side (interleaved, RUNS times each,
# default 7, medians compared):
#   1. one source against twenty sources (--parallel 20): the sources are checked
#      concurrently, so twenty should take at most twice the time of one;
#   2. the collector auditing one source and delivering, start to exit, beside
#      curl doing the same network work (GET the source, POST the audit);
#   3. 200 sources with the collector's default settings, as a scheduled run;
#   4. (once each) the same 200 sources of which 20 (every tenth) answer from a
#      misbehaving server: one that sends its response head one byte a second
#      (--trickle-head), one that sends a whole head and then its body one byte
#      a second (--trickle-body), and one that pours a body without end
#      (--endless-body). A collector that holds its time limits ends after a few
#      step limits at most (a trickling head times out after --timeout, 10 s,
#      taking one of the --parallel 8 places meanwhile; a body is never read),
#      with the memory of the plain run.
# Cases 3 and 4 print the elapsed time and the peak resident memory (GNU time's
# %M) and their ratios to the plain 200-source run. Every collector run is
# limited to 120 s (timeout(1), then SIGKILL 5 s later; BENCH_COLLECTOR_LIMIT=S
# sets another limit): a run that is cut is reported as "did not end within
# 120 s" instead of holding the bench.
#
# Exit status: 0; 1 when twenty sources take more than twice the time of one,
# when a misbehaving case did not end within 120 s, or when a collector run
# failed; 2 when something the bench needs is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
installed=/usr/libexec/orbel-zevra/ORBEL-ZEVRA-Collector-FULL
limit=${BENCH_COLLECTOR_LIMIT:-120}

collector=''
positional=()
while [ $# -gt 0 ]; do
  case $1 in
  --collector)
    [ $# -ge 2 ] || { echo "--collector needs the collector's path" >&2; exit 2; }
    collector=$2
    shift 2
    ;;
  --collector=*) collector=${1#--collector=}; shift ;;
  -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
  -*) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  *) positional+=("$1"); shift ;;
  esac
done
build=${positional[0]:-}
if [ -z "$build" ]; then
  build=$here/../../build/bench
  [ -x "$build/tests/collector/orbel-zevra-test-server" ] || build=$here/../../build/dev
fi
runs=${positional[1]:-7}

if [ -z "$collector" ]; then
  if [ -x "$build/src/collector/ORBEL-ZEVRA-Collector-FULL" ]; then
    collector=$build/src/collector/ORBEL-ZEVRA-Collector-FULL
  elif [ -x "$installed" ]; then
    collector=$installed
  else
    echo "no collector: build orbel-zevra-collector in $build, install the package, or pass --collector PATH" >&2
    exit 2
  fi
fi
[ -x "$collector" ] || { echo "$collector is not an executable collector" >&2; exit 2; }
server=$build/tests/collector/orbel-zevra-test-server
[ -x "$server" ] || { echo "missing $server: build orbel-zevra-test-server" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is not installed (scripts/install-deps.sh)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed (package time; scripts/install-deps.sh)" >&2; exit 2; }
command -v timeout >/dev/null || { echo "timeout (coreutils) is not installed" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

bash "$here/../../tests/collector/make-test-pki.sh" "$work/pki"
start_server() { # start_server NAME [ARG...]: an https test server whose port is in $work/NAME.port
  local name=$1
  shift
  "$server" --tls "$work/pki/good.pem" "$work/pki/good.key" "$@" >"$work/$name.port" &
  pids+=($!)
  until [ -s "$work/$name.port" ]; do sleep 0.05; done
}
start_server source
start_server ingest
misbehaving=(trickle-head trickle-body endless-body)
for kind in "${misbehaving[@]}"; do start_server "$kind" "--$kind"; done
source_port=$(head -n1 "$work/source.port")
ingest_port=$(head -n1 "$work/ingest.port")
endpoint="https://127.0.0.1:$ingest_port/wp-json/orbel-zevra/v1/audits"

config() { # config N FILE [EVERY PORT]: N sources; with EVERY, each EVERY-th on the server of PORT
  local i port
  {
    printf '{"ingest":{"endpoint":"%s","token_env":"ORBEL_ZEVRA_COLLECTOR_TOKEN"},"sources":[' "$endpoint"
    for i in $(seq 1 "$1"); do
      [ "$i" -gt 1 ] && printf ','
      port=$source_port
      [ -n "${3:-}" ] && [ $((i % $3)) = 0 ] && port=$4
      printf '{"source_type":"bimcloud_local","client_code":"BEN","client_name":"BEN","instance_code":"S%d",' "$i"
      printf '"url":"https://127.0.0.1","port":%d,"username":"svc","password_env":"P","expected_cadence_hours":24}' "$port"
    done
    printf ']}'
  } >"$2"
}
config 1 "$work/one.json"
config 20 "$work/twenty.json"
config 200 "$work/plain200.json"
for kind in "${misbehaving[@]}"; do config 200 "$work/$kind.json" 10 "$(head -n1 "$work/$kind.port")"; done
printf '{"bench":true}' >"$work/audit.json"

export ORBEL_ZEVRA_COLLECTOR_TOKEN=bench-token
now() { date +%s%N; }
# collect NAME CONFIG [ARG...]: one collector run under the time limit. Sets
# elapsed_us, rss_kb (peak resident memory), ended (1; 0 when cut; 2 when the
# collector failed) and exit_status.
collect() {
  local name=$1 cfg=$2 status=0 a b
  shift 2
  a=$(now)
  /usr/bin/time -f %M -o "$work/$name.rss" timeout -k 5 "$limit" \
    "$collector" "$cfg" --ca-file "$work/pki/ca.pem" --spool-dir "$work/spool-$name" "$@" \
    >"$work/$name.out" 2>&1 || status=$?
  b=$(now)
  elapsed_us=$(((b - a) / 1000))
  rss_kb=$(tail -n1 "$work/$name.rss")
  exit_status=$status
  case $status in
  0) ended=1 ;;
  124 | 137) ended=0 ;;
  *)
    ended=2
    echo "the collector failed (exit $status) on $name:" >&2
    tail -n 5 "$work/$name.out" >&2
    ;;
  esac
}
run_collector() { # run_collector NAME CONFIG: a small case, which must end
  collect "$1" "$2" --parallel 20
  [ "$ended" = 1 ] || { echo "the collector did not end within $limit s or failed on $1" >&2; exit 1; }
}
run_curl() {
  curl -s --cacert "$work/pki/ca.pem" -o /dev/null "https://127.0.0.1:$source_port/" \
    --next -s --cacert "$work/pki/ca.pem" -o /dev/null -H "Content-Type: application/json" \
    --data-binary @"$work/audit.json" "$endpoint"
}

declare -a t_one t_twenty t_curl t_200 m_200
run_collector one "$work/one.json" # warm-up: caches, page cache
for _ in $(seq 1 "$runs"); do
  run_collector one "$work/one.json"; t_one+=("$elapsed_us")
  run_collector twenty "$work/twenty.json"; t_twenty+=("$elapsed_us")
  a=$(now); run_curl; b=$(now); t_curl+=($(((b - a) / 1000)))
  collect plain200 "$work/plain200.json"
  [ "$ended" = 1 ] || { echo "the collector did not end within $limit s or failed on 200 sources" >&2; exit 1; }
  t_200+=("$elapsed_us"); m_200+=("$rss_kb")
done
declare -A t_bad m_bad ended_bad exit_bad
for kind in "${misbehaving[@]}"; do
  collect "$kind" "$work/$kind.json"
  t_bad[$kind]=$elapsed_us m_bad[$kind]=$rss_kb ended_bad[$kind]=$ended exit_bad[$kind]=$exit_status
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
one=$(median "${t_one[@]}")
twenty=$(median "${t_twenty[@]}")
curl_us=$(median "${t_curl[@]}")
plain=$(median "${t_200[@]}")
plain_rss=$(median "${m_200[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
ms() { awk -v t="$1" 'BEGIN {printf "%.1f", t / 1000}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

printf 'collector: %s\n' "$collector"
printf 'runs each: %d (medians, start to exit)\n' "$runs"
printf '  collector,  1 source : %8s ms\n' "$(ms "$one")"
printf '  collector, 20 sources: %8s ms   ratio to 1 source: %s (limit 2.00)\n' \
  "$(ms "$twenty")" "$(ratio "$twenty" "$one")"
printf '  curl, GET + POST     : %8s ms   collector 1 source / curl: %s\n' \
  "$(ms "$curl_us")" "$(ratio "$one" "$curl_us")"
printf '200 sources, default settings (plain: median of %d runs; misbehaving: one run; limit %d s a run)\n' \
  "$runs" "$limit"
printf '  %-27s %24s %12s   %s\n' '' elapsed 'peak RSS' 'ratio to plain (time, RSS)'
printf '  %-27s %21s ms %8s MiB   %s, %s\n' '200 sources' "$(ms "$plain")" "$(mib "$plain_rss")" 1.00 1.00
for kind in "${misbehaving[@]}"; do
  label="200 sources, 20 $kind"
  if [ "${ended_bad[$kind]}" = 1 ]; then
    printf '  %-27s %21s ms %8s MiB   %s, %s\n' "$label" "$(ms "${t_bad[$kind]}")" \
      "$(mib "${m_bad[$kind]}")" "$(ratio "${t_bad[$kind]}" "$plain")" "$(ratio "${m_bad[$kind]}" "$plain_rss")"
  else
    what="did not end within $limit s"
    [ "${ended_bad[$kind]}" = 2 ] && what="failed (exit ${exit_bad[$kind]})"
    printf '  %-27s %24s %8s MiB   -, %s\n' "$label" "$what" \
      "$(mib "${m_bad[$kind]}")" "$(ratio "${m_bad[$kind]}" "$plain_rss")"
  fi
done

status=0
awk -v a="$twenty" -v b="$one" 'BEGIN {exit !(a <= 2 * b)}' ||
  { echo "FAIL: 20 sources took more than twice one" >&2; status=1; }
for kind in "${misbehaving[@]}"; do
  [ "${ended_bad[$kind]}" = 1 ] ||
    { echo "FAIL: 200 sources with 20 $kind did not end within $limit s, or failed" >&2; status=1; }
done
exit "$status"
